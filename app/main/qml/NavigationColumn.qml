import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The five sections, and a note that files stay on this device.
Rectangle {
    id: column

    required property var app
    required property var colours

    color: colours.surface

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 2

        Repeater {
            model: ["all", "active", "done", "remote", "account"]

            delegate: ItemDelegate {
                id: entry
                required property string modelData
                objectName: "nav_" + modelData
                Layout.fillWidth: true
                highlighted: column.app.section === modelData
                text: qsTrId(modelData)
                onClicked: column.app.section = modelData

                contentItem: Label {
                    text: entry.text
                    color: entry.highlighted ? column.colours.accent : column.colours.text
                    font.weight: entry.highlighted ? Font.DemiBold : Font.Normal
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 8
                    color: entry.highlighted ? column.colours.selected
                         : entry.hovered ? column.colours.surfaceHigh : "transparent"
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
            color: column.colours.textMuted
        }
    }
}
