import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// What every question dialog shares: it answers its prompt exactly once and then goes away.
Dialog {
    id: dialog

    required property var app
    required property var colours
    required property int promptId
    required property var fields

    property bool answered: false

    function finish(value) {
        if (answered)
            return
        answered = true
        app.prompts.answer(promptId, value)
        close()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // A dark scrim in both themes keeps the dialog in front without washing out the window.
    Overlay.modal: Rectangle { color: "#8c000000" }
    closePolicy: Popup.CloseOnEscape
    Material.background: colours.surface

    onClosed: {
        if (!answered) {
            answered = true
            app.prompts.answer(promptId, undefined)
        }
        destroy()
    }
}
