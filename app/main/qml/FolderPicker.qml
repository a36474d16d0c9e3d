pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Veltridge.Window

// The destination picker. The folder it shows is the one it answers, so an empty folder can
// be chosen as well as any other. It lists subfolders only: a click opens one, the up button
// goes to the parent.
Dialog {
    id: picker
    objectName: "folderPicker"

    required property NewDownloadFlow newDownload
    property url folder

    signal chosen(url folder)

    function choose() {
        picker.chosen(picker.folder)
        picker.close()
    }

    title: qsTrId("choose")
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 48 : 560)
    height: Math.min(480, parent ? parent.height - 48 : 480)
    modal: true
    Overlay.modal: Rectangle { color: "#8c000000" }
    closePolicy: Popup.CloseOnEscape
    Material.background: Theme.surface
    onOpened: list.forceActiveFocus()

    FolderListModel {
        id: folders
        folder: picker.folder
        showFiles: false
        showDotAndDotDot: false
        showHidden: false
        sortCaseSensitive: false
    }

    // A child, not the contentItem: the popup sizes itself to its one item, and the ids
    // inside are set up at once rather than deferred.
    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 4

            ToolButton {
                objectName: "upButton"
                icon.source: "qrc:/icons/back.svg"
                icon.color: Theme.text
                rotation: 90
                enabled: String(folders.parentFolder) !== ""
                // The toolkit's own word, from its catalogue of the interface language.
                text: qsTranslate("QFileDialog", "Parent Directory")
                display: AbstractButton.IconOnly
                onClicked: picker.folder = folders.parentFolder
            }
            Label {
                objectName: "pickerPath"
                Layout.fillWidth: true
                text: picker.newDownload.folderFromUrl(picker.folder)
                color: Theme.text
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }

        ListView {
            id: list
            objectName: "pickerList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: folders
            keyNavigationEnabled: true
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                required property string fileName
                required property url fileUrl
                width: ListView.view.width
                text: fileName
                icon.source: "qrc:/icons/folder.svg"
                icon.color: Theme.textMuted
                onClicked: picker.folder = fileUrl
                Keys.onReturnPressed: picker.folder = fileUrl
                Keys.onEnterPressed: picker.folder = fileUrl
            }
        }
    }

    footer: DialogButtonBox {
        DialogButton {
            objectName: "pickerCancel"
            flat: true
            text: qsTrId("cancel")
            onClicked: picker.close()
        }
        DialogButton {
            objectName: "pickerChoose"
            highlighted: true
            ringColour: Theme.text
            text: qsTrId("choose")
            onClicked: picker.choose()
        }
    }
}
