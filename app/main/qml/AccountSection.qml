import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The account section: the account heading, and the application's settings.
ScrollView {
    id: section

    required property var app
    required property var colours
    readonly property var settings: app.settings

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
            color: section.colours.text
        }
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: qsTrId("accountOptional")
            wrapMode: Text.Wrap
            color: section.colours.textMuted
        }

        Label {
            objectName: "panelError"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            visible: section.settings.panelError !== ""
            text: qsTrId(section.settings.panelError)
            color: section.colours.warning
            wrapMode: Text.Wrap
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 8
            Layout.preferredHeight: 1
            color: section.colours.outline
        }

        Label {
            objectName: "settingsHeading"
            Layout.leftMargin: 24
            Layout.topMargin: 8
            text: qsTrId("settings")
            font.pixelSize: 20
            font.weight: Font.Medium
            color: section.colours.text
        }

        SettingsRow {
            objectName: "themeRow"
            colours: section.colours
            title: qsTrId("theme")
            values: ["system", "light", "dark"]
            labels: values.map(value => qsTrId(value))
            current: section.settings.theme
            onChosen: value => section.settings.set("theme", value)
        }
        SettingsRow {
            objectName: "layoutRow"
            colours: section.colours
            title: qsTrId("layout")
            values: ["comfortable", "compact"]
            labels: values.map(value => qsTrId(value))
            current: section.settings.layout
            onChosen: value => section.settings.set("layout", value)
        }
        SettingsRow {
            objectName: "directoryRow"
            colours: section.colours
            title: qsTrId("defaultDirectory")
            values: ["downloads", "documents", "movies"]
            labels: values.map(value => qsTrId(value))
            current: section.settings.directory
            onChosen: value => section.settings.set("directory", value)
        }
        SettingsRow {
            objectName: "concurrencyRow"
            colours: section.colours
            title: qsTrId("maxConcurrent")
            values: [1, 2, 3, 4, 5, 6, 7, 8]
            labels: values.map(value => String(value))
            current: section.settings.maxConcurrent
            onChosen: value => section.settings.set("max_concurrent", value)
        }

        Item { Layout.preferredHeight: 24 }
    }
}
