import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Other devices' tasks. Until this device can sign in and sync, there are none to list.
ColumnLayout {
    id: section


    spacing: 12

    Item { Layout.preferredHeight: 12 }

    Label {
        objectName: "remoteHeading"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        text: qsTrId("remote")
        font.pixelSize: 28
        color: Theme.text
    }
    Label {
        objectName: "remoteEmpty"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        text: qsTrId("remoteEmpty")
        wrapMode: Text.Wrap
        color: Theme.textMuted
    }
    Item { Layout.fillHeight: true }
}
