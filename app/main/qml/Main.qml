import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The main window: app bar, navigation column and the chosen section, plus every dialog the
// application opens. All state and decisions live in `app`; this file only shows them.
ApplicationWindow {
    id: window

    required property var app
    readonly property var localisation: app.localisation

    function tr(key) {
        return localisation.languageIndex >= 0 ? localisation.text(key) : key
    }

    width: 1280
    height: 720
    minimumWidth: 760
    minimumHeight: 480
    title: "VELTRIDGE Download"
    color: colours.background

    Material.theme: app.darkTheme ? Material.Dark : Material.Light
    Material.accent: colours.accent
    Material.primary: colours.seed
    Material.background: colours.surface
    Material.foreground: colours.text

    Colours {
        id: colours
        dark: window.app.darkTheme
    }

    header: AppHeader {
        app: window.app
        colours: colours
        onLicencesRequested: licences.open()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        NavigationColumn {
            Layout.preferredWidth: 180
            Layout.fillHeight: true
            app: window.app
            colours: colours
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: colours.outline
        }

        Loader {
            id: content
            objectName: "content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: window.app.section === "account" ? accountSection
                           : window.app.section === "remote" ? remoteSection : taskList
        }
    }

    Component {
        id: taskList
        TaskListPage {
            app: window.app
            colours: colours
        }
    }

    Component {
        id: accountSection
        AccountSection {
            app: window.app
            colours: colours
        }
    }

    Component {
        id: remoteSection
        RemoteSection {
            app: window.app
            colours: colours
        }
    }

    LicencesPage {
        id: licences
        app: window.app
        colours: colours
    }

    Snackbar {
        id: snackbar
        colours: colours
    }

    Prompts {
        app: window.app
        colours: colours
        host: window.contentItem
    }

    Component {
        id: fileList
        FileListDialog {}
    }

    Connections {
        target: window.app
        function onMessage(text) { snackbar.show(text) }
        function onFilesRequested(taskId) {
            fileList.createObject(window.contentItem, {
                app: window.app, colours: colours, taskId: taskId
            }).open()
        }
    }

    Component.onCompleted: app.prompts.attached = true
}
