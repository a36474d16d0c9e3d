import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Veltridge.Window

// The new-download dialog: link, file name, optional checksum and start time, destination.
// The checks and the adding happen in `app.newDownload`; the dialog answers the fields.
PromptDialog {
    id: dialog
    objectName: "newDownloadDialog"

    required property NewDownloadFlow flow
    required property SourceNameLookup sourceNames

    // Starts with the folder chosen last in this session, else the preferred folder.
    property string destinationFolder: dialog.fields.folder || ""
    property string dialogError: ""
    // A failed task that holds the typed name, which the user may replace; "" for none.
    property string replaceable: ""
    property bool choosingFolder: false
    // A name the user typed (or one handed over with the link) is kept; until then the name
    // follows the link.
    property bool nameGiven: (dialog.fields.name || "") !== ""
    // The link's source said it makes a folder (a torrent of several files): no checksum.
    property bool sourceIsFolder: false

    title: qsTrId("new")
    width: 480 + leftPadding + rightPadding

    function add() {
        const problem = flow.check(link.text, fileName.text, checksum.text, startAt.text,
                                              destinationFolder, sourceIsFolder)
        if (problem !== "") {
            dialogError = problem
            replaceable = flow.replaceableTask(destinationFolder, fileName.text)
            return
        }
        finish({ link: link.text, fileName: fileName.text, checksum: checksum.text,
                 startAt: startAt.text, folder: destinationFolder })
    }

    // Adds the download in place of the failed task that holds its name.
    function replace() {
        finish({ link: link.text, fileName: fileName.text, checksum: checksum.text,
                 startAt: startAt.text, folder: destinationFolder, replace: replaceable })
    }

    function suggestName() {
        sourceIsFolder = false
        if (!nameGiven)
            fileName.text = link.text.trim() === "" ? "" : flow.defaultFileName(link.text)
        // Where the link alone does not show the name (a Metalink descriptor, a torrent), its
        // source is asked; the answer replaces the suggestion while the link and the name stand.
        if (link.text.trim() !== "")
            sourceNames.ask(link.text)
    }

    Connections {
        target: dialog.sourceNames
        function onFound(asked, name, folder) {
            if (asked !== link.text)
                return
            dialog.sourceIsFolder = folder
            if (!dialog.nameGiven)
                fileName.text = name
        }
    }

    // A message is about what was typed; typing again makes it stale.
    function edited() {
        dialogError = ""
        replaceable = ""
    }

    Component.onCompleted: suggestName()

    // A child, not the contentItem: the popup sizes itself to its one item, and the ids
    // inside are set up at once rather than deferred.
    ColumnLayout {
        anchors.fill: parent
        spacing: 6

        LabelledField {
            id: link
            Layout.fillWidth: true
            label: qsTrId("link")
            field.objectName: "linkField"
            text: dialog.fields.source || ""
            field.focus: true
            field.inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            onTextChanged: dialog.suggestName()
            onEdited: dialog.edited()
            onAccepted: dialog.add()
        }
        LabelledField {
            id: fileName
            Layout.fillWidth: true
            label: qsTrId("filename")
            field.objectName: "fileNameField"
            text: dialog.fields.name || ""
            onEdited: {
                dialog.nameGiven = true
                dialog.edited()
            }
            onAccepted: dialog.add()
        }
        LabelledField {
            id: checksum
            Layout.fillWidth: true
            label: qsTrId("sha256")
            field.objectName: "checksumField"
            field.inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            onEdited: dialog.edited()
            onAccepted: dialog.add()
        }
        LabelledField {
            id: startAt
            Layout.fillWidth: true
            label: qsTrId("startAt")
            field.objectName: "startAtField"
            field.placeholderText: qsTrId("startHint")
            onEdited: dialog.edited()
            onAccepted: dialog.add()
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 8

            Label {
                objectName: "destinationLabel"
                Layout.fillWidth: true
                text: dialog.destinationFolder !== "" ? dialog.destinationFolder : qsTrId("choose")
                color: dialog.destinationFolder !== "" ? Theme.text : Theme.textMuted
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            ToolButton {
                objectName: "folderButton"
                icon.source: "qrc:/icons/folder.svg"
                icon.color: Theme.text
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: qsTrId("choose")
                Accessible.name: qsTrId("choose")
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: {
                    dialog.choosingFolder = true
                    dialog.flow.requestFolder(dialog.destinationFolder)
                }
            }
        }

        Label {
            objectName: "dialogError"
            Layout.fillWidth: true
            visible: dialog.dialogError !== ""
            text: dialog.dialogError
            color: Theme.warning
            wrapMode: Text.Wrap
        }

        DialogButton {
            objectName: "replaceButton"
            Layout.alignment: Qt.AlignRight
            visible: dialog.dialogError !== "" && dialog.replaceable !== ""
            flat: true
            ringColour: Theme.text
            text: qsTrId("replaceFailedTask")
            onClicked: dialog.replace()
        }
    }

    footer: DialogButtonBox {
        DialogButton {
            objectName: "cancelButton"
            flat: true
            text: qsTrId("cancel")
            onClicked: dialog.finish(undefined)
        }
        DialogButton {
            objectName: "addButton"
            highlighted: true
            ringColour: Theme.text
            text: qsTrId("add")
            onClicked: dialog.add()
        }
    }

    FolderPicker {
        id: folderPicker
        newDownload: dialog.flow
        onChosen: chosenFolder => {
            dialog.destinationFolder = dialog.flow.folderFromUrl(chosenFolder)
            dialog.flow.rememberFolder(dialog.destinationFolder)
            dialog.dialogError = ""
            dialog.replaceable = ""
            fileName.text = dialog.flow.fileNameAfterFolderChoice(fileName.text, link.text)
        }
    }

    Connections {
        target: dialog.flow
        enabled: dialog.choosingFolder
        function onFolderPickerRequested(startFolder) {
            dialog.choosingFolder = false
            folderPicker.folder = startFolder
            folderPicker.open()
        }
        function onDialogError(text) {
            dialog.choosingFolder = false
            dialog.dialogError = text
        }
    }
}
