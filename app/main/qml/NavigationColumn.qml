pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltridge.Window

// The five sections, and a note that files stay on this device.
Rectangle {
    id: column

    required property DownloadApp app

    color: Theme.surface

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 2

        Repeater {
            model: column.app.sections

            delegate: ItemDelegate {
                id: entry
                required property int section
                required property string key
                objectName: "nav_" + key
                Layout.fillWidth: true
                highlighted: column.app.section === section
                text: qsTrId(key)
                onClicked: column.app.section = section

                contentItem: Label {
                    text: entry.text
                    color: entry.highlighted ? Theme.accent : Theme.text
                    font.weight: entry.highlighted ? Font.DemiBold : Font.Normal
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 8
                    color: entry.highlighted ? Theme.selected
                         : entry.hovered ? Theme.surfaceHigh : "transparent"
                }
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
