import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One setting: its title, and a drop-down of its allowed values at the right end.
RowLayout {
    id: row

    required property var colours
    property string title
    property var values: []
    property var labels: []
    property var current
    signal chosen(var value)

    Layout.fillWidth: true
    Layout.leftMargin: 24
    Layout.rightMargin: 24
    spacing: 16

    Label {
        Layout.fillWidth: true
        text: row.title
        color: row.colours.text
        wrapMode: Text.Wrap
    }
    ComboBox {
        objectName: "choice"
        Layout.preferredWidth: 220
        model: row.labels
        currentIndex: row.values.indexOf(row.current)
        onActivated: index => {
            if (index >= 0)
                row.chosen(row.values[index])
        }
    }
}
