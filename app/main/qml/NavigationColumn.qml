pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltridge.Window

// The five sections, and a note that files stay on this device. The column is one Tab stop:
// the arrow keys move to the section above or below and show it at once.
Rectangle {
    id: column
    objectName: "navigation"

    required property DownloadApp app

    // Shows the section `step` entries away from the chosen one, if there is one.
    function move(step: int) {
        for (let i = 0; i < entries.count; ++i) {
            const entry = entries.itemAt(i) as NavigationEntry
            if (entry && entry.section === app.section) {
                const next = entries.itemAt(i + step) as NavigationEntry
                if (next)
                    app.section = next.section
                return
            }
        }
    }

    color: Theme.surface
    activeFocusOnTab: true
    Keys.onUpPressed: move(-1)
    Keys.onDownPressed: move(1)
    Accessible.role: Accessible.PageTabList
    Accessible.name: qsTrId("sections")

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 2

        Repeater {
            id: entries
            model: column.app.sections

            delegate: NavigationEntry {
                Layout.fillWidth: true
                chosen: column.app.section === section
                keyboardFocus: column.activeFocus
                onClicked: column.app.section = section
            }
        }

        Item { Layout.fillHeight: true }

        Label {
            Layout.fillWidth: true
            Layout.margins: 8
            text: qsTrId("local")
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: Theme.textMuted
        }
    }
}
