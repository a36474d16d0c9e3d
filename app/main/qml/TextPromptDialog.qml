import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One text answer: an SFTP password for this connection, an FTP password for a link that names
// a user, or a user name for a link from another device. A password is hidden and the dialog
// keeps nothing after it closes. The field's label stays above it while the user types.
PromptDialog {
    id: dialog
    objectName: kind + "Dialog"

    required property string kind
    readonly property bool secret: kind === "password" || kind === "ftpPassword"
    readonly property bool ftp: kind === "ftpPassword"

    title: ftp ? qsTrId("ftpPasswordTitle") : secret ? qsTrId("sftpPasswordTitle") : qsTrId("authUsername")
    width: 420

    // A child, not the contentItem: the popup sizes itself to its one item, and the ids
    // inside are set up at once rather than deferred.
    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        Label {
            visible: dialog.secret
            Layout.fillWidth: true
            text: dialog.fields.line || ""
            elide: Text.ElideMiddle
            color: Theme.text
        }

        LabelledField {
            id: answer
            objectName: "answerRow"
            Layout.fillWidth: true
            label: dialog.ftp ? qsTrId("ftpPassword") : dialog.secret ? qsTrId("sftpPassword") : qsTrId("username")
            field.objectName: "answerField"
            field.echoMode: dialog.secret ? TextInput.Password : TextInput.Normal
            field.inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                                    | (dialog.secret ? Qt.ImhSensitiveData | Qt.ImhHiddenText : 0)
            field.focus: true
            onAccepted: confirm.clicked()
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
            id: confirm
            objectName: "confirmButton"
            highlighted: true
            ringColour: Theme.text
            text: qsTrId("continue")
            onClicked: {
                const typed = dialog.secret ? answer.text : answer.text.trim()
                answer.text = ""
                dialog.finish(typed)
            }
        }
    }

    onClosed: answer.text = ""
}
