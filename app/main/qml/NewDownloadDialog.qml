import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts

// The new-download dialog: link, file name, optional checksum and start time, destination.
// The checks and the adding happen in `app.newDownload`; the dialog answers the fields.
PromptDialog {
    id: dialog
    objectName: "newDownloadDialog"

    property string destinationFolder: ""
    property string dialogError: ""
    property bool choosingFolder: false

    title: tr("new")
    width: 480 + leftPadding + rightPadding

    function add() {
        const problem = app.newDownload.check(link.text, fileName.text, checksum.text, startAt.text,
                                              destinationFolder)
        if (problem !== "") {
            dialogError = problem
            return
        }
        finish({ link: link.text, fileName: fileName.text, checksum: checksum.text,
                 startAt: startAt.text, folder: destinationFolder })
    }

    contentItem: ColumnLayout {
        spacing: 6

        LabelledField {
            id: link
            Layout.fillWidth: true
            colours: dialog.colours
            label: dialog.tr("link")
            field.objectName: "linkField"
            text: dialog.fields.source || ""
            field.focus: true
            field.inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
        }
        LabelledField {
            id: fileName
            Layout.fillWidth: true
            colours: dialog.colours
            label: dialog.tr("filename")
            field.objectName: "fileNameField"
            text: dialog.fields.name || ""
        }
        LabelledField {
            id: checksum
            Layout.fillWidth: true
            colours: dialog.colours
            label: dialog.tr("sha256")
            field.objectName: "checksumField"
            field.inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        }
        LabelledField {
            id: startAt
            Layout.fillWidth: true
            colours: dialog.colours
            label: dialog.tr("startAt")
            field.objectName: "startAtField"
            field.placeholderText: dialog.tr("startHint")
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 8

            Label {
                objectName: "destinationLabel"
                Layout.fillWidth: true
                text: dialog.destinationFolder !== "" ? dialog.destinationFolder : dialog.tr("choose")
                color: dialog.destinationFolder !== "" ? dialog.colours.text : dialog.colours.textMuted
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            ToolButton {
                objectName: "folderButton"
                icon.source: "qrc:/icons/folder.svg"
                icon.color: dialog.colours.text
                ToolTip.visible: hovered
                ToolTip.text: dialog.tr("choose")
                Accessible.name: dialog.tr("choose")
                onClicked: {
                    dialog.choosingFolder = true
                    dialog.app.newDownload.requestFolder()
                }
            }
        }

        Label {
            objectName: "dialogError"
            Layout.fillWidth: true
            visible: dialog.dialogError !== ""
            text: dialog.dialogError
            color: dialog.colours.warning
            wrapMode: Text.Wrap
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "cancelButton"
            flat: true
            text: dialog.tr("cancel")
            onClicked: dialog.finish(undefined)
        }
        Button {
            objectName: "addButton"
            highlighted: true
            text: dialog.tr("add")
            onClicked: dialog.add()
        }
    }

    FolderDialog {
        id: folderPicker
        onAccepted: {
            dialog.destinationFolder = dialog.app.newDownload.folderFromUrl(selectedFolder)
            dialog.dialogError = ""
            fileName.text = dialog.app.newDownload.fileNameAfterFolderChoice(fileName.text, link.text)
        }
    }

    Connections {
        target: dialog.app.newDownload
        enabled: dialog.choosingFolder
        function onFolderPickerRequested(startFolder) {
            dialog.choosingFolder = false
            if (startFolder.toString() !== "")
                folderPicker.currentFolder = startFolder
            folderPicker.open()
        }
        function onDialogError(text) {
            dialog.choosingFolder = false
            dialog.dialogError = text
        }
    }
}
