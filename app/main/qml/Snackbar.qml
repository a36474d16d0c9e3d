import QtQuick
import QtQuick.Controls

// A short message at the bottom of the window that goes away by itself.
Popup {
    id: bar

    required property var colours
    property alias text: message.text

    function show(value) {
        message.text = value
        open()
        timer.restart()
    }

    parent: Overlay.overlay
    x: (parent.width - width) / 2
    y: parent.height - height - 24
    width: Math.min(560, parent.width - 48)
    padding: 14
    closePolicy: Popup.NoAutoClose
    modal: false

    background: Rectangle {
        radius: 8
        color: bar.colours.dark ? "#e6e9ee" : "#2a2f36"
    }
    contentItem: Label {
        id: message
        objectName: "snackbarText"
        wrapMode: Text.Wrap
        color: bar.colours.dark ? "#15181c" : "#f5f7fa"
    }

    Timer {
        id: timer
        interval: 4000
        onTriggered: bar.close()
    }
}
