import QtQuick
import QtQuick.Controls

// One section of the navigation column. It takes no focus of its own: the column does, and
// rings the chosen entry while it has the keyboard.
ItemDelegate {
    id: entry

    required property int section
    required property string key
    property bool chosen: false
    property bool keyboardFocus: false

    objectName: "nav_" + key
    focusPolicy: Qt.NoFocus
    highlighted: chosen
    text: qsTrId(key)
    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.selected: chosen

    contentItem: Label {
        text: entry.text
        color: entry.highlighted ? Theme.accent : Theme.text
        font.weight: entry.highlighted ? Font.DemiBold : Font.Normal
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 8
        color: entry.highlighted ? Theme.selected : entry.hovered ? Theme.surfaceHigh : "transparent"
        border.width: entry.chosen && entry.keyboardFocus ? 2 : 0
        border.color: Theme.accent
    }
}
