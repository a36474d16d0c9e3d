import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Veltridge

// One task: name, protocol, progress, status line, last error, target, and its commands.
// Everything shown comes from the model's roles; commands go back through `app.tasks`.
Rectangle {
    id: card

    required property var app
    required property var colours
    required property string taskId
    required property string displayName
    required property string protocolLabel
    required property string status
    required property string statusLine
    required property real progress
    required property string errorText
    required property string targetPath
    required property bool canPause
    required property bool canResume
    required property var menuEntries
    required property bool showArchiveButton
    required property string checksumDetails
    required property string failureDetails
    // Set while the list keeps this card aside for reuse: nothing of it may animate then.
    property bool pooled: false

    readonly property int inset: app.compactLayout ? 10 : 16

    ListView.onPooled: pooled = true
    ListView.onReused: pooled = false

    implicitHeight: body.implicitHeight + 2 * inset
    radius: 12
    color: colours.surface
    border.color: colours.outline

    ColumnLayout {
        id: body
        anchors.fill: parent
        anchors.margins: card.inset
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 0

            IconImage {
                source: "qrc:/icons/download.svg"
                sourceSize: Qt.size(22, 22)
                color: card.colours.accent
            }
            Item { Layout.preferredWidth: 12 }
            Label {
                objectName: "taskName"
                Layout.fillWidth: true
                text: card.displayName
                font.pixelSize: 16
                font.weight: Font.Medium
                color: card.colours.text
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Label {
                text: card.protocolLabel
                font.pixelSize: 12
                font.letterSpacing: 0.6
                color: card.colours.textMuted
            }
            Item { Layout.preferredWidth: 12 }
            // One slot for pause or resume, so the row never has to re-flow when the
            // status changes.
            ToolButton {
                id: runButton
                objectName: "runButton"
                readonly property string command: card.canPause ? "pause" : card.canResume ? "resume" : ""
                visible: command !== ""
                icon.source: command === "pause" ? "qrc:/icons/pause.svg" : "qrc:/icons/play.svg"
                icon.color: card.colours.text
                Accessible.name: qsTrId(command)
                onClicked: card.app.tasks.run(command === "pause" ? TaskCommand.Pause : TaskCommand.Resume, card.taskId)

                // Below the button: above it, the first card's tooltip would cover the page's
                // new-download button and take its clicks.
                ToolTip {
                    objectName: "runToolTip"
                    parent: runButton
                    x: (runButton.width - width) / 2
                    y: runButton.height + 4
                    delay: 500
                    visible: runButton.hovered && !runButton.pressed
                    text: qsTrId(runButton.command)
                }
            }
            ToolButton {
                id: menuButton
                objectName: "menuButton"
                icon.source: "qrc:/icons/more.svg"
                icon.color: card.colours.text
                // Opens below the button, its right edge at the button's: the head row's
                // buttons stay visible and the menu keeps clear of the window's edge.
                onClicked: menu.popup(menuButton, menuButton.width - menu.width, menuButton.height)

                Menu {
                    id: menu
                    objectName: "taskMenu"
                    margins: 12
                    Repeater {
                        model: card.menuEntries
                        delegate: MenuItem {
                            required property var modelData
                            objectName: "menu_" + modelData.name
                            text: qsTrId(modelData.textKey)
                            onTriggered: card.app.tasks.run(modelData.command, card.taskId)
                        }
                    }
                }
            }
        }

        ProgressBar {
            objectName: "progress"
            Layout.fillWidth: true
            Layout.topMargin: 10
            // Only a running download with an unknown size animates: a failed, paused, queued,
            // scheduled or complete card stays still, so an idle window draws no frames.
            indeterminate: card.progress < 0 && card.status === "downloading" && !card.pooled
            value: card.progress < 0 ? 0 : card.progress
        }

        Label {
            objectName: "statusLine"
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: card.statusLine
            color: card.colours.textMuted
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        Label {
            objectName: "errorLine"
            Layout.fillWidth: true
            Layout.topMargin: 4
            visible: card.errorText !== ""
            text: card.errorText
            color: card.colours.warning
            wrapMode: Text.Wrap
        }

        // A failed checksum check: the expected and the actual digest, so that a corrupted
        // download can be told from a wrong expected value. Selectable, to be copied.
        TextEdit {
            objectName: "checksumDetails"
            Layout.fillWidth: true
            Layout.topMargin: 2
            visible: card.checksumDetails !== ""
            text: card.checksumDetails
            readOnly: true
            selectByMouse: true
            selectionColor: card.colours.selected
            selectedTextColor: card.colours.text
            font.pixelSize: 12
            font.family: "monospace"
            color: card.colours.textMuted
            wrapMode: Text.WrapAnywhere
        }

        // Any other failure: the engine's own words (a server's refusal, a missing file) and
        // what can still continue. Selectable, to be copied into a report or a search.
        TextEdit {
            objectName: "failureDetails"
            Layout.fillWidth: true
            Layout.topMargin: 2
            visible: card.failureDetails !== ""
            text: card.failureDetails
            readOnly: true
            selectByMouse: true
            selectionColor: card.colours.selected
            selectedTextColor: card.colours.text
            font.pixelSize: 12
            color: card.colours.textMuted
            wrapMode: Text.Wrap
        }

        Button {
            objectName: "archiveButton"
            Layout.topMargin: 4
            visible: card.showArchiveButton
            flat: true
            icon.source: "qrc:/icons/archive.svg"
            text: qsTrId("openArchive")
            onClicked: card.app.tasks.run(TaskCommand.OpenArchive, card.taskId)
        }

        Label {
            Layout.fillWidth: true
            Layout.topMargin: 4
            text: card.targetPath
            font.pixelSize: 12
            color: card.colours.textMuted
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
    }
}
