pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltridge.Window

// The account section: the account heading, and the application's settings.
ScrollView {
    id: section

    required property SettingsPanel settings

    contentWidth: availableWidth

    ColumnLayout {
        width: section.availableWidth
        spacing: 12

        Item { Layout.preferredHeight: 12 }

        Label {
            objectName: "accountHeading"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: qsTrId("account")
            font.pixelSize: 28
            color: Theme.text
        }
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: qsTrId("accountOptional")
            wrapMode: Text.Wrap
            color: Theme.textMuted
        }

        Label {
            objectName: "panelError"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            visible: section.settings.panelError !== ""
            text: qsTrId(section.settings.panelError)
            color: Theme.warning
            wrapMode: Text.Wrap
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 8
            Layout.preferredHeight: 1
            color: Theme.outline
        }

        Label {
            objectName: "settingsHeading"
            Layout.leftMargin: 24
            Layout.topMargin: 8
            text: qsTrId("settings")
            font.pixelSize: 20
            font.weight: Font.Medium
            color: Theme.text
        }

        Repeater {
            model: section.settings

            delegate: SettingsRow {
                required property int index
                required property string name
                required property string titleKey
                required property list<string> choices
                required property bool choicesAreKeys
                required property int current

                objectName: name + "Row"
                title: qsTrId(titleKey)
                labels: choicesAreKeys ? Array.from(choices, choice => qsTrId(choice)) : choices
                currentIndex: current
                onChosen: choice => section.settings.choose(index, choice)
            }
        }

        Item { Layout.preferredHeight: 24 }
    }
}
