pragma ComponentBehavior: Bound
import QtQuick
import Veltridge.Window

// Opens one dialog per question the application asks (`app.prompts`), on top of whatever is
// open, and hands the answer back. A dialog closed any other way answers nothing.
Item {
    id: prompts

    required property DownloadApp app
    required property Item host

    readonly property var dialogs: ({
        "newDownload": newDownload,
        "p2pNotice": p2pNotice,
        "hostKey": hostKey,
        "password": password,
        "ftpPassword": ftpPassword,
        "username": username,
        "folderPath": folderPath
    })

    Component { id: newDownload; NewDownloadDialog {} }
    Component { id: p2pNotice; ConfirmDialog { kind: "p2pNotice" } }
    Component { id: hostKey; ConfirmDialog { kind: "hostKey" } }
    Component { id: password; TextPromptDialog { kind: "password" } }
    Component { id: ftpPassword; TextPromptDialog { kind: "ftpPassword" } }
    Component { id: folderPath; ConfirmDialog { kind: "folderPath" } }
    Component { id: username; TextPromptDialog { kind: "username" } }

    Connections {
        target: prompts.app.prompts
        function onPromptRequested(promptId: int, kind: string, fields: var) {
            const component = prompts.dialogs[kind]
            if (!component) {
                prompts.app.prompts.answer(promptId, undefined)
                return
            }
            const properties = { prompts: prompts.app.prompts, promptId: promptId, fields: fields }
            if (kind === "newDownload") {
                properties.flow = prompts.app.newDownload
                properties.sourceNames = prompts.app.sourceNames
            }
            const dialog = component.createObject(prompts.host, properties)
            dialog.open()
        }
    }
}
