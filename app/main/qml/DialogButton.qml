import QtQuick
import QtQuick.Controls

// A button of a dialog or page: Enter and Return press it as Space does, and a filled one
// draws a ring while it has keyboard focus (the filled style shows none of its own).
Button {
    id: button

    property color ringColour: "white"

    // Named for screen readers by its text: the style leaves a button's accessible name empty
    // until an assistive technology is running, so checks of the name would see nothing.
    Accessible.name: text

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    // Around the button's background, which the style insets within the button.
    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        anchors.topMargin: button.topInset - 3
        anchors.bottomMargin: button.bottomInset - 3
        anchors.leftMargin: button.leftInset - 3
        anchors.rightMargin: button.rightInset - 3
        radius: 6
        color: "transparent"
        border.width: 2
        border.color: button.ringColour
        visible: button.highlighted && button.visualFocus
    }
}
