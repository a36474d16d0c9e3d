import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A text field with its label above it, so the label stays visible once the field holds text.
ColumnLayout {
    id: row

    property alias label: caption.text
    property alias text: input.text
    property alias field: input

    // Enter or Return in the field.
    signal accepted()
    // The user changed the text (not a change made by the program).
    signal edited()

    spacing: 0

    Label {
        id: caption
        Layout.fillWidth: true
        font.pixelSize: 12
        color: Theme.textMuted
        elide: Text.ElideRight
    }
    TextField {
        id: input
        Layout.fillWidth: true
        selectByMouse: true
        topPadding: 6
        // A screen reader says the label above, which the field itself does not hold.
        Accessible.name: caption.text
        onAccepted: row.accepted()
        onTextEdited: row.edited()
    }
}
