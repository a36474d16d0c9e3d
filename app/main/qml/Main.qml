import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 1280
    height: 720
    title: "VELTRIDGE Download"
    visible: true
}
