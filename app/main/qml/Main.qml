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

    width: 1280
    height: 720
    minimumWidth: 760
    minimumHeight: 480
    title: "VELTRIDGE Download"
    color: look.background

    Material.theme: app.darkTheme ? Material.Dark : Material.Light
    Material.accent: look.buttonFill
    Material.primary: look.seed
    Material.background: look.surface
    Material.foreground: look.text

    Colours {
        id: look
        dark: window.app.darkTheme
    }

    header: AppHeader {
        app: window.app
        colours: look
        onLicencesRequested: licences.open()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        NavigationColumn {
            Layout.preferredWidth: 180
            Layout.fillHeight: true
            app: window.app
            colours: look
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: look.outline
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
            colours: look
        }
    }

    Component {
        id: accountSection
        AccountSection {
            app: window.app
            colours: look
        }
    }

    Component {
        id: remoteSection
        RemoteSection {
            app: window.app
            colours: look
        }
    }

    LicencesPage {
        id: licences
        app: window.app
        colours: look
    }

    Snackbar {
        id: snackbar
        colours: look
    }

    Prompts {
        app: window.app
        colours: look
        host: window.contentItem
    }

    Component {
        id: fileList
        FileListDialog {}
    }

    // Ctrl+N opens the new-download dialog; Ctrl+V with a link on the clipboard opens it with
    // the link filled in. Neither acts while a dialog is open (a text field there takes
    // Ctrl+V itself).
    Shortcut {
        sequence: "Ctrl+N"
        enabled: window.app.prompts.openPrompts === 0
        onActivated: window.app.newDownload.openNew()
    }
    Shortcut {
        sequences: [StandardKey.Paste]
        enabled: window.app.prompts.openPrompts === 0
        onActivated: window.app.newDownload.openFromClipboard()
    }

    Connections {
        target: window.app
        function onMessage(text) { snackbar.show(text) }
    }
    Connections {
        target: window.app.tasks
        function onFilesRequested(taskId) {
            fileList.createObject(window.contentItem, {
                app: window.app, colours: look, taskId: taskId
            }).open()
        }
    }

    Component.onCompleted: app.prompts.attached = true
}
