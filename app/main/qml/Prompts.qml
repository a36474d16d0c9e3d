import QtQuick

// Opens one dialog per question the application asks (`app.prompts`), on top of whatever is
// open, and hands the answer back. A dialog closed any other way answers nothing.
Item {
    id: prompts

    required property var app
    required property var colours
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
        function onPromptRequested(promptId, kind, fields) {
            const component = prompts.dialogs[kind]
            if (!component) {
                prompts.app.prompts.answer(promptId, undefined)
                return
            }
            const dialog = component.createObject(prompts.host, {
                app: prompts.app, colours: prompts.colours, promptId: promptId, fields: fields
            })
            dialog.open()
        }
    }
}
