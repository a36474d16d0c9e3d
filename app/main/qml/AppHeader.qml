import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Veltridge.Window

// The app bar: title, language menu and the licences button.
ToolBar {
    id: bar

    required property Localisation localisation
    signal licencesRequested()

    Material.background: Theme.surface
    Material.elevation: 0
    height: 56

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.outline
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 8

        Label {
            objectName: "appTitle"
            Layout.fillWidth: true
            text: qsTrId("app")
            font.pixelSize: 20
            font.weight: Font.Medium
            color: Theme.text
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        ComboBox {
            id: languageMenu
            objectName: "languageMenu"
            flat: true
            model: bar.localisation.languageNames
            currentIndex: bar.localisation.languageIndex
            implicitContentWidthPolicy: ComboBox.WidestText
            Accessible.name: qsTrId("language")
            onActivated: index => {
                if (index >= 0)
                    bar.localisation.choose(index)
            }
        }

        ToolButton {
            objectName: "licencesButton"
            icon.source: "qrc:/icons/info.svg"
            icon.color: Theme.text
            ToolTip.visible: hovered
            ToolTip.text: qsTrId("licenses")
            Accessible.name: qsTrId("licenses")
            onClicked: bar.licencesRequested()
        }
    }
}
