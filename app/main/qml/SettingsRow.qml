import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One setting: its title, and a drop-down of its allowed values at the right end.
RowLayout {
    id: row

    property string title
    property list<string> labels
    property int currentIndex: -1
    // The index of the value the user chose.
    signal chosen(int choice)

    Layout.fillWidth: true
    Layout.leftMargin: 24
    Layout.rightMargin: 24
    spacing: 16

    Label {
        Layout.fillWidth: true
        text: row.title
        color: Theme.text
        wrapMode: Text.Wrap
    }
    ComboBox {
        objectName: "choice"
        Layout.preferredWidth: 220
        model: row.labels
        currentIndex: row.currentIndex
        Accessible.name: row.title
        onActivated: index => {
            if (index >= 0)
                row.chosen(index)
        }
    }
}
