import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The files of a BitTorrent task. Asks for the task's file list when it opens and every five
// seconds while open, since a magnet link's metadata may arrive meanwhile; the answer comes
// from a read off the window's thread.
Dialog {
    id: dialog
    objectName: "fileListDialog"

    required property var app
    required property var colours
    required property string taskId
    property var files: null

    function refresh() { app.fileLists.ask(taskId) }

    Connections {
        target: dialog.app.fileLists
        function onAnswered(answeredTaskId, answer) {
            if (answeredTaskId === dialog.taskId)
                dialog.files = answer
        }
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // A dark scrim in both themes keeps the dialog in front without washing out the window.
    Overlay.modal: Rectangle { color: "#8c000000" }
    title: qsTrId("files")
    onOpened: refresh()
    onClosed: destroy()

    Timer {
        interval: 5000
        repeat: true
        running: dialog.visible
        onTriggered: dialog.refresh()
    }

    contentItem: Item {
        implicitWidth: 560
        implicitHeight: 320

        // No list yet (null or undefined): the metadata is still on its way.
        Label {
            objectName: "fileListWaiting"
            anchors.centerIn: parent
            visible: !dialog.files
            text: qsTrId("metadataWaiting")
            color: dialog.colours.textMuted
        }

        ListView {
            objectName: "fileListRows"
            anchors.fill: parent
            visible: !!dialog.files
            clip: true
            model: dialog.files || []
            header: Label {
                width: ListView.view.width
                bottomPadding: 12
                text: qsTrId("allFiles")
                color: dialog.colours.text
            }
            delegate: RowLayout {
                required property var modelData
                width: ListView.view.width
                Label { Layout.fillWidth: true; text: modelData.name; elide: Text.ElideMiddle }
                Label { objectName: "fileSize"; text: modelData.size; color: dialog.colours.textMuted }
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            flat: true
            text: qsTrId("cancel")
            onClicked: dialog.close()
        }
    }
}
