import QtQuick
import QtQuick.Controls

// A short message at the bottom of the window that goes away by itself.
Popup {
    id: bar


    property string text

    function show(value: string) {
        text = value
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
        color: Theme.snackbar
    }
    contentItem: Label {
        objectName: "snackbarText"
        text: bar.text
        wrapMode: Text.Wrap
        color: Theme.onSnackbar
    }

    Timer {
        id: timer
        interval: 4000
        onTriggered: bar.close()
    }
}
