import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Veltridge.Window

// What every question dialog shares: it answers its prompt exactly once and then goes away.
Dialog {
    id: dialog

    required property PromptBroker prompts
    required property int promptId
    required property var fields

    property bool answered: false

    function finish(value) {
        if (answered)
            return
        answered = true
        prompts.answer(promptId, value)
        close()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // A dark scrim in both themes keeps the dialog in front without washing out the window.
    Overlay.modal: Rectangle { color: "#8c000000" }
    closePolicy: Popup.CloseOnEscape
    Material.background: Theme.surface

    onClosed: {
        if (!answered) {
            answered = true
            prompts.answer(promptId, undefined)
        }
        destroy()
    }
}
