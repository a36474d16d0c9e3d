import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One text answer: an SFTP password for this connection, or a user name for a link from
// another device. The password is hidden and never kept after the dialog closes.
PromptDialog {
    id: dialog
    objectName: kind + "Dialog"

    required property string kind
    readonly property bool secret: kind === "password"

    title: secret ? tr("sftpPasswordTitle") : tr("authUsername")
    width: 420

    contentItem: ColumnLayout {
        spacing: 12

        Label {
            visible: dialog.secret
            Layout.fillWidth: true
            text: dialog.fields.line || ""
            elide: Text.ElideMiddle
            color: dialog.colours.text
        }

        TextField {
            id: field
            objectName: "answerField"
            Layout.fillWidth: true
            placeholderText: dialog.secret ? dialog.tr("sftpPassword") : dialog.tr("username")
            echoMode: dialog.secret ? TextInput.Password : TextInput.Normal
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                              | (dialog.secret ? Qt.ImhSensitiveData | Qt.ImhHiddenText : 0)
            focus: true
            onAccepted: confirm.clicked()
        }
    }

    footer: DialogButtonBox {
        Button {
            flat: true
            text: dialog.tr("cancel")
            onClicked: dialog.finish(undefined)
        }
        Button {
            id: confirm
            objectName: "confirmButton"
            highlighted: true
            text: dialog.tr("continue")
            onClicked: {
                const answer = dialog.secret ? field.text : field.text.trim()
                field.text = ""
                dialog.finish(answer)
            }
        }
    }

    onClosed: field.text = ""
}
