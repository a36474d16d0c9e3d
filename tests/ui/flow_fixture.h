#pragma once

#include "coro_test.h"
#include "queue/download_controller.h"
#include "prefs/download_preferences.h"
#include "new_download_flow.h"
#include "prompt_broker.h"
#include "store/task_store.h"
#include "temp_folder.h"
#include "translation_tables.h"

#include <QDir>
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// One question the flow asked the window.
struct Prompt
{
    int id = 0;
    QString kind;
    QVariantMap fields;
};

inline QString textOf(const QString &key, int language = Translations::english)
{
    return Translations::lookup(key, language);
}

// The new-download flow over a real controller (no engines, limit 0: nothing starts) and a
// store in a temporary folder, with a prompt broker attached as a window would be. Every
// question asked lands in `asked`; which snack-bar messages go to `messages`, and answering,
// are the test's business.
struct FlowFixture
{
    TempFolder folder;
    std::unique_ptr<TaskStore> store;
    std::unique_ptr<DownloadController> controller;
    DownloadPreferences prefs{folder.filePath(QStringLiteral("download-preferences-v1.json"))};
    PromptBroker broker;
    std::unique_ptr<NewDownloadFlow> flow;
    QList<Prompt> asked;
    QStringList messages;

    // `supportFolder` is a path inside the temporary folder.
    FlowFixture(Translate translate, const QString &supportFolder)
    {
        store = await(TaskStore::open(folder.path()));
        controller = std::make_unique<DownloadController>(*store, std::make_unique<EngineRegistry>());
        controller->setMaxConcurrent(0);
        flow = std::make_unique<NewDownloadFlow>(*controller, prefs, broker, std::move(translate),
                                                 folder.filePath(supportFolder));
        broker.setAttached(true);
        QObject::connect(&broker, &PromptBroker::promptRequested, &broker,
                         [this](int id, const QString &kind, const QVariantMap &fields) {
                             asked.append({id, kind, fields});
                         });
    }

    ~FlowFixture()
    {
        flow.reset();
        await(store->flush()); // the queued writes reach the database
    }
};
