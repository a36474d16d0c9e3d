import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A yes-or-no question: the peer-to-peer notice, or trusting an SFTP server's key.
PromptDialog {
    id: dialog
    objectName: kind + "Dialog"

    required property string kind

    title: kind === "hostKey" ? tr("sftpHostKeyTitle") : tr("p2pTitle")
    width: 480

    contentItem: ScrollView {
        implicitHeight: Math.min(body.implicitHeight, 320)
        TextArea {
            id: body
            objectName: "promptText"
            readOnly: true
            selectByMouse: dialog.kind === "hostKey"
            wrapMode: Text.Wrap
            background: null
            text: dialog.kind === "hostKey" ? dialog.fields.text : dialog.tr("p2pBody")
            color: dialog.colours.text
        }
    }

    footer: DialogButtonBox {
        DialogButton {
            objectName: "cancelButton"
            flat: true
            text: dialog.tr("cancel")
            onClicked: dialog.finish(false)
        }
        DialogButton {
            objectName: "confirmButton"
            highlighted: true
            ringColour: dialog.colours.text
            text: dialog.kind === "hostKey" ? dialog.tr("sftpTrust") : dialog.tr("continue")
            onClicked: dialog.finish(true)
        }
    }
}
