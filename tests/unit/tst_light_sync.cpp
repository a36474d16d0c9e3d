// Light sync against a TLS server on loopback that answers the sync requests as each case
// scripts it, with a clock and a timer the test moves by hand.

#include "account_request.h"
#include "download_account.h"
#include "download_light_sync.h"
#include "engine/download_errors.h"
#include "files/side_files.h"
#include "links/link_router.h"
#include "prefs/download_preferences.h"
#include "queue/download_controller.h"
#include "queue/engine_registry.h"
#include "store/task_store.h"
#include "torrent_catalog.h"

#include "coro_test.h"
#include "fault_server.h"
#include "memory_vault.h"
#include "scripted_adapter.h"
#include "temp_folder.h"
#include "test_ca.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Session token that the login route hands out for every sign-in, whatever name and password are
// sent: forty-eight capital A characters.
const QString validToken = QString(48, QLatin1Char('A'));
// The one route that every exchange goes to; the fixture's answer hook serves it, and syncBodies
// reads back what was posted to it.
const QString syncPath = AccountPaths::sync;

// Builds a reply with the given status, a JSON content type and the object as a compact body, so
// that status and body can be varied independently in failure rows.
FaultReply jsonReply(int status, const QJsonObject &object)
{
    FaultReply reply;
    reply.status = status;
    reply.setHeader("Content-Type", "application/json");
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

// A service answer: the stored preferences and task entries.
FaultReply syncReply(const QJsonObject &preferences = {}, const QJsonArray &tasks = {})
{
    // Both keys are always present. With the defaults this is an empty object and an empty list,
    // which is what the fixture's default answer returns, so an exchange succeeds and brings back
    // nothing.
    return jsonReply(200, {{"preferences", preferences}, {"tasks", tasks}});
}

// A body that is not a JSON object parses to an empty object, so a field lookup on it returns an
// undefined value rather than failing.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The timer the sync object arms, held by the test: it shows the delay and fires on demand.
class HandTimer : public SyncTimer
{
public:
    // Set by arm and cleared by cancel; tests check that it is empty to prove that nothing is
    // waiting to run.
    std::optional<std::chrono::milliseconds> delay;
    std::function<void()> fire;
    // Counts every arm call; cancel does not reset it.
    int arms = 0;

    // Replaces any earlier wait and callback, so only the most recently armed exchange can be
    // fired.
    void arm(std::chrono::milliseconds wait, std::function<void()> callback) override
    {
        delay = wait;
        fire = std::move(callback);
        ++arms;
    }
    void cancel() override
    {
        delay.reset();
        fire = nullptr;
    }
    // Runs the armed exchange as if its time had come.
    void elapse()
    {
        // On failure QVERIFY marks the test failed and returns from elapse without calling
        // anything.
        QVERIFY(fire);
        // The callback is taken out and the timer cleared before the call. If the callback re-arms
        // the timer for a follow-up exchange, that new arming survives; clearing afterwards would
        // wipe it.
        auto callback = std::move(fire);
        cancel();
        callback();
    }
};

// A fixed start so that recorded times are predictable: these 1765000000000000 microseconds appear
// as 1765000000000 milliseconds in the state file expected by the first test, and as the now of
// the restore rows.
Timestamp startTime()
{
    return Timestamp(std::chrono::microseconds(1765000000000000));
}

} // namespace

class TstLightSync : public QObject
{
    Q_OBJECT

private:
    // One authority for the whole run; initTestCase checks it, and each fixture takes the server
    // side from it and the client side for the account.
    TestCa m_ca{QStringLiteral("sync test authority")};

    // One installation: its folder, store, controller, preferences, account and sync object,
    // against one fault server.
    struct Fixture
    {
        TempFolder folder;
        std::unique_ptr<FaultServer> server;
        // The vault is installed on the host end and the account is built on the app end, so the
        // account's stored secrets live in the in-memory vault.
        MethodChannel channel{DeviceAccountVault::channelName};
        MemoryVault vault;
        std::unique_ptr<TaskStore> store;
        std::unique_ptr<DownloadController> controller;
        std::unique_ptr<DownloadPreferences> preferences;
        std::unique_ptr<DownloadAccount> account;
        std::unique_ptr<DownloadLightSync> sync;
        // Non-owning: the sync object owns the timer through its clock, so this pointer is valid
        // exactly as long as sync is.
        HandTimer *timer = nullptr;
        // The clock's now lambda reads this field on each call, so a test moves time by adding to
        // f.now; the timer never advances it.
        Timestamp now = startTime();
        // The profile route reads this when it answers, so signIn sets it before signing in to
        // make the reported user name match.
        QString user = QStringLiteral("alice");
        // What the sync path answers; by default the preferences and tasks sent back unchanged.
        std::function<FaultReply(const RecordedRequest &)> answer;

        // The server must listen before anything else, because its URL becomes the account's base
        // URL. The routes capture this, so the fixture has to stay where it was constructed.
        explicit Fixture(const TestCa &ca, std::optional<QString> directory = std::nullopt) : server(std::make_unique<FaultServer>(ca.serverConfiguration()))
        {
            // Inside a constructor, a failed QVERIFY2 marks the test failed and returns, leaving
            // the remaining members unset.
            QVERIFY2(server->listen(), qPrintable(server->errorString()));
            vault.install(channel.host());
            server->on(AccountPaths::login, [](const RecordedRequest &) {
                return jsonReply(200, {{"session_token", validToken}});
            });
            server->on(AccountPaths::profile, [this](const RecordedRequest &) {
                return jsonReply(200, {{"username", user}, {"email", user + "@example.org"}});
            });
            // Default: every exchange succeeds with empty preferences and no tasks.
            answer = [](const RecordedRequest &) { return syncReply(); };
            server->on(syncPath, [this](const RecordedRequest &request) { return answer(request); });

            store = await(TaskStore::open(folder.path()));
            auto engines = std::make_unique<EngineRegistry>();
            // Only the http protocol gets an engine, a scripted adapter. Tasks of the other
            // protocols are seeded only as list entries.
            engines->define(QStringLiteral("http"), [](EngineRegistry &) { return std::make_unique<ScriptedAdapter>(); });
            controller = std::make_unique<DownloadController>(*store, std::move(engines));
            // With a limit of zero, no loaded task starts running on its own;
            // maxConcurrentReachesTheControllerWithSyncOff raises the limit to see a task start.
            controller->setMaxConcurrent(0);
            preferences = std::make_unique<DownloadPreferences>(folder.filePath(QStringLiteral("prefs.json")));
            // The preferences are read from the file before the sync object is attached to them.
            await(preferences->load());

            AccountServiceSettings service;
            service.baseUrl = server->url(QStringLiteral("/"));
            service.tls = ca.clientConfiguration();
            // The account talks to the fault server over TLS that trusts only the test authority.
            account = std::make_unique<DownloadAccount>(channel.app(), service);
            // The clock is assembled from the hand-driven now and the hand timer. The raw pointer
            // is kept before ownership moves into the clock.
            SyncClock clock;
            clock.now = [this] { return now; };
            auto hand = std::make_unique<HandTimer>();
            timer = hand.get();
            clock.timer = std::move(hand);
            // The state directory defaults to the test folder, which is where the tests read the
            // state file back. stateFileCannotBeWritten passes a path that can never be created.
            sync = std::make_unique<DownloadLightSync>(*account, *preferences, *controller,
                                                       directory.value_or(folder.path()), std::move(clock));
        }

        // Also checks that the sync object has picked up the new identity by the time signing in
        // has returned.
        void signIn(const QString &name)
        {
            user = name;
            // The login route ignores the credentials, so any password works.
            await(account->signIn(name, QStringLiteral("secret")));
            QVERIFY(account->signedIn());
            QCOMPARE(sync->identity(), std::optional(name));
        }

        // Writes a task straight into the store, as an earlier session left it; load() lists them.
        void seed(const QString &protocol, const QString &source, Timestamp createdAt,
                  const QString &name = QStringLiteral("file.iso"))
        {
            DownloadTask task;
            // The id is derived from the creation time, so tests give each seeded task a distinct
            // time to keep the ids apart.
            task.id = DownloadTask::makeId(createdAt);
            task.source = source;
            task.displayName = name;
            // The target path is named after the id inside the test folder; torrent side files are
            // placed next to it.
            task.targetPath = folder.filePath(task.id);
            task.protocol = protocol;
            task.createdAt = task.updatedAt = createdAt;
            // Seeded tasks are paused with 1000 bytes in total, which is where the bookkeeping
            // value paused:1000 in sentBookkeeping comes from.
            task.status = DownloadStatus::paused;
            task.bytesTotal = 1000;
            await(store->save(task));
        }

        // Fills the controller's list from the store, once.
        void load() { await(controller->load()); }

        // Linear search that returns the first task with this source, or null when none has it.
        TaskPtr taskWithSource(const QString &source) const
        {
            for (const TaskPtr &task : controller->tasks())
                if (task->source == source)
                    return task;
            return nullptr;
        }

        // Every request posted to the sync path so far, oldest first, parsed anew on each call.
        QList<QJsonObject> syncBodies() const
        {
            QList<QJsonObject> bodies;
            for (const RecordedRequest &request : server->requestsFor(syncPath))
                bodies.append(bodyOf(request));
            return bodies;
        }

        // Reads the tasks list of the newest exchange; callers use it only after at least one
        // exchange has been recorded.
        QJsonArray lastSentTasks() const { return syncBodies().constLast().value("tasks").toArray(); }
    };

    static QString httpLink(int i) { return QStringLiteral("https://mirror.example.org/pub/file-%1.iso").arg(i); }

private slots:
    void initTestCase() { QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString())); }

    // Switching sync on runs one exchange straight away and persists the per-user state.
    void switchingOnExchangesAndWritesTheStateFile()
    {
        Fixture f(m_ca);
        f.signIn(QStringLiteral("alice"));
        QVERIFY(!f.sync->enabled());
        await(f.sync->setEnabled(true));
        QVERIFY(f.sync->enabled());
        QCOMPARE(f.sync->error(), std::nullopt);
        // Exactly one exchange so far. Its tasks list is empty because sharing is still off.
        QCOMPARE(f.syncBodies().size(), 1);
        const QJsonObject body = f.syncBodies().first();
        QCOMPARE(body.value("device_id").toString(), f.preferences->deviceId());
        QCOMPARE(body.value("tasks").toArray().size(), 0);
        // The clock is frozen at the start time, so the recorded last sync is exactly f.now.
        QCOMPARE(f.sync->lastSync(), std::optional(f.now));

        QFile state(f.folder.filePath(DownloadLightSync::stateFileName(QStringLiteral("alice"))));
        QVERIFY(state.open(QIODevice::ReadOnly));
        // The whole file is compared byte for byte, so key order, compact form and the millisecond
        // time all matter.
        QCOMPARE(state.readAll(), QByteArray("{\"enabled\":true,\"share_tasks\":false,\"last_sync\":1765000000000,"
                                             "\"sent\":{},\"remote_tasks\":[]}"));
        // The file name for a user starts with a fixed prefix followed by a value that is the same
        // on every run.
        QVERIFY(DownloadLightSync::stateFileName(QStringLiteral("alice")).startsWith("download-sync-2bd806c97f0e00af"));
    }

    // The delay of the next automatic exchange: 5 s after a preference change, 30 s after a
    // task change, and never sooner than 5 minutes after the start of the previous automatic one.
    void scheduling_data()
    {
        // Worked rule from these rows: with no earlier automatic exchange the delay is the base, 5
        // s or 30 s. After one, it is the larger of the base and 300 s minus the time elapsed
        // since then.
        QTest::addColumn<bool>("afterAutomatic");
        QTest::addColumn<int>("elapsedSeconds");
        QTest::addColumn<bool>("taskChange");
        QTest::addColumn<int>("expectedSeconds");

        QTest::newRow("preference, no automatic yet") << false << 0 << false << 5;
        QTest::newRow("task, no automatic yet") << false << 0 << true << 30;
        // 300 minus 10 gives 290, which is above the 5 s base.
        QTest::newRow("preference 10 s after an automatic one") << true << 10 << false << 290;
        // 300 minus 100 gives 200, which is above the 30 s base.
        QTest::newRow("task 100 s after an automatic one") << true << 100 << true << 200;
        // 300 minus 298 gives 2, so the 5 s base wins.
        QTest::newRow("preference 298 s after") << true << 298 << false << 5;
        // 300 minus 280 gives 20, so the 30 s base wins.
        QTest::newRow("task 280 s after") << true << 280 << true << 30;
        QTest::newRow("preference an hour after") << true << 3600 << false << 5;
    }

    void scheduling()
    {
        QFETCH(bool, afterAutomatic);
        QFETCH(int, elapsedSeconds);
        QFETCH(bool, taskChange);
        QFETCH(int, expectedSeconds);

        Fixture f(m_ca);
        f.seed(QStringLiteral("http"), httpLink(1), f.now - 1h);
        f.load();
        const TaskPtr task = f.taskWithSource(httpLink(1));
        f.signIn(QStringLiteral("alice"));
        // The exchanges from switching sync and sharing on are not automatic ones, so
        // lastAutomatic stays empty until synchronize(true).
        await(f.sync->setEnabled(true));
        await(f.sync->setShareTasks(true));
        QCOMPARE(f.sync->lastAutomatic(), std::nullopt);
        if (afterAutomatic) {
            // Passing true marks this exchange as automatic, which starts the 300 s floor at
            // f.now.
            await(f.sync->synchronize(true));
            QCOMPARE(f.sync->lastAutomatic(), std::optional(f.now));
        }
        f.now += std::chrono::seconds(elapsedSeconds);
        // Nothing may be armed before the change, so the delay checked below comes from the change
        // alone.
        QVERIFY(!f.timer->delay);
        if (taskChange) {
            // A task change is signalled by editing the task and emitting the controller's changed
            // signal; the status edit makes the task differ from what was accepted.
            task->status = DownloadStatus::complete;
            emit f.controller->changed();
        } else
            await(f.preferences->set(QStringLiteral("theme"), QStringLiteral("light")));
        QCOMPARE(f.timer->delay, std::optional(std::chrono::milliseconds(std::chrono::seconds(expectedSeconds))));

        // The armed exchange carries the change; a change with sync off arms nothing.
        const qsizetype before = f.syncBodies().size();
        f.timer->elapse();
        // The exchange finishes asynchronously after the callback returns, hence the polling
        // compare.
        QTRY_COMPARE(f.syncBodies().size(), before + 1);
        QTRY_VERIFY(!f.sync->syncing());
        // The seeded task was accepted as paused:1000; now complete, it is the single task offered
        // again. A preference change sends only the changed key.
        if (taskChange)
            QCOMPARE(f.lastSentTasks().size(), 1);
        else
            QCOMPARE(f.syncBodies().constLast().value("preferences").toObject(), QJsonObject({{"theme", "light"}}));
        // With sync off, neither kind of change arms the timer or keeps a preference pending.
        await(f.sync->setEnabled(false));
        await(f.preferences->set(QStringLiteral("theme"), QStringLiteral("dark")));
        task->status = DownloadStatus::failed;
        emit f.controller->changed();
        QVERIFY(!f.timer->delay);
        QVERIFY(f.sync->pendingPreferences().isEmpty());
    }

    // The max_concurrent preference drives the controller directly, with no sign-in and no sync.
    void maxConcurrentReachesTheControllerWithSyncOff()
    {
        Fixture f(m_ca);
        f.seed(QStringLiteral("http"), httpLink(1), f.now);
        f.load();
        const TaskPtr task = f.taskWithSource(httpLink(1));
        // A queued task is what the raised limit lets start.
        task->status = DownloadStatus::queued;
        await(f.preferences->set(QStringLiteral("max_concurrent"), 7));
        QCOMPARE(f.controller->maxConcurrent(), 7);
        // At once, not at the controller's next tick.
        QVERIFY(f.controller->isRunning(task->id));
        // Sync was never switched on, so no exchange took place.
        QVERIFY(f.syncBodies().isEmpty());
        // The controller is put back to idle, and the test waits until nothing runs, before the
        // fixture is torn down.
        f.controller->setMaxConcurrent(0);
        await(f.controller->pause(task));
        QTRY_COMPARE(f.controller->runningCount(), 0);
    }

    // An exchange with tasks of every kind carries exactly the eligible ones, reduced: no
    // password, user name, query, tracker or name of a magnet link, no private torrent.
    void exchangeCarriesOnlyReducedPublicLinks()
    {
        Fixture f(m_ca);
        const QString hash = QStringLiteral("c12fe1c06bba254a9dc9f519b335aa7c1367a88a");
        const QString md4 = QStringLiteral("0123456789abcdef0123456789abcdef");
        // The minute ages grow along this list, so the controller's newest-first order matches it.
        // The expected locators keep that order, with the private torrent, the link with a query
        // and the link with a password left out.
        const QList<std::pair<QString, QString>> tasks = {
            {QStringLiteral("http"), QStringLiteral("https://mirror.example.org/pub/a.iso")},
            {QStringLiteral("ftp"), QStringLiteral("ftp://anna@ftp.example.org/pub/b.iso")},
            {QStringLiteral("sftp"), QStringLiteral("sftp://anna@files.example.org/home/c.iso")},
            {QStringLiteral("bittorrent"),
             QStringLiteral("magnet:?xt=urn:btih:%1&dn=Secret%20Name&tr=udp%3A%2F%2Ftracker.example.org%3A6969%2Fannounce").arg(hash)},
            {QStringLiteral("ed2k"), QStringLiteral("ed2k://|file|d.avi|1000|%1|/").arg(md4)},
            {QStringLiteral("bittorrent"), QStringLiteral("https://private.example.org/e.torrent")},
            {QStringLiteral("bittorrent"), QStringLiteral("https://open.example.org/h.torrent")},
            {QStringLiteral("http"), QStringLiteral("https://mirror.example.org/f.iso?key=abc")},
            {QStringLiteral("http"), QStringLiteral("http://anna:pw@mirror.example.org/g.iso")},
        };
        for (qsizetype i = 0; i < tasks.size(); ++i)
            f.seed(tasks[i].first, tasks[i].second, f.now - std::chrono::minutes(i + 1));
        f.load();
        // The private torrent's metadata, where its task keeps it.
        const TaskPtr privateTorrent = f.taskWithSource(QStringLiteral("https://private.example.org/e.torrent"));
        // Both torrents share the same info dictionary; only the private one's outer dictionary
        // adds a private entry after it.
        const QByteArray info = "d6:lengthi1e4:name1:e12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaa";
        // Metadata is read from a side file beside the task's target path, which is where these
        // writes put it.
        QFile meta(SideFile::pathOf(privateTorrent->targetPath, SideFile::torrentMeta));
        QVERIFY(meta.open(QIODevice::WriteOnly));
        meta.write("d4:info" + info + "7:privatei1eee");
        meta.close();
        // A public one, whose hash comes from its metadata.
        const QByteArray openMetadata = "d4:info" + info + "ee";
        const TaskPtr openTorrent = f.taskWithSource(QStringLiteral("https://open.example.org/h.torrent"));
        QFile openMeta(SideFile::pathOf(openTorrent->targetPath, SideFile::torrentMeta));
        QVERIFY(openMeta.open(QIODevice::WriteOnly));
        openMeta.write(openMetadata);
        openMeta.close();
        const QString openHash = TorrentCatalog::fromMetadata(openMetadata)->infoHash();

        f.signIn(QStringLiteral("alice"));
        await(f.sync->setEnabled(true));
        await(f.sync->setShareTasks(true));
        QCOMPARE(f.sync->error(), std::nullopt);
        QStringList locators;
        for (const QJsonValue &task : f.lastSentTasks())
            locators << task.toObject().value("source_locator").toString();
        // User names are stripped from ftp and sftp links, and the magnet link keeps only its
        // hash, with no name and no tracker. The ed2k link goes out unchanged.
        QCOMPARE(locators, (QStringList{QStringLiteral("https://mirror.example.org/pub/a.iso"),
                                        QStringLiteral("ftp://ftp.example.org/pub/b.iso"),
                                        QStringLiteral("sftp://files.example.org/home/c.iso"),
                                        QStringLiteral("magnet:?xt=urn:btih:") + hash,
                                        QStringLiteral("ed2k://|file|d.avi|1000|%1|/").arg(md4),
                                        QStringLiteral("magnet:?xt=urn:btih:") + openHash}));
        // The raw body is searched, so a secret that turns up in any field, not just the locator,
        // fails the test.
        const QByteArray body = f.server->requestsFor(syncPath).constLast().body;
        // The markers cover the user name, the password, the magnet name, the tracker, the query
        // key and the host of each torrent URL.
        for (const char *secret : {"anna", "pw@", "Secret", "tracker", "key=", "private.example.org", "open.example.org"})
            QVERIFY2(!body.contains(secret), body.constData());
    }

    // Which tasks an exchange offers: recent ones with a public link, not yet accepted in this
    // state, at most 50 and 48,000 bytes, among the first 200 of the list.
    void limits()
    {
        // Sync is switched on before anything is seeded, so its first exchange has nothing to
        // offer and sharing is still off.
        Fixture f(m_ca);
        f.signIn(QStringLiteral("alice"));
        await(f.sync->setEnabled(true));
        // 73 hours old, older than the oldest age that is offered, so it is never sent. The 71
        // hour task still qualifies.
        f.seed(QStringLiteral("http"), httpLink(1000), f.now - 73h);
        f.seed(QStringLiteral("http"), httpLink(1001), f.now - 71h);
        for (int i = 0; i < 60; ++i)
            f.seed(QStringLiteral("http"), httpLink(i), f.now - std::chrono::minutes(i + 1));
        f.load();
        const TaskPtr old = f.taskWithSource(httpLink(1000));
        const TaskPtr young = f.taskWithSource(httpLink(1001));
        await(f.sync->setShareTasks(true));
        // One exchange for switching sync on and one for switching sharing on.
        QCOMPARE(f.syncBodies().size(), 2);
        const QJsonArray first = f.lastSentTasks();
        // 61 tasks qualify (the 60 recent ones plus the 71 hour one), but a single exchange offers
        // at most 50.
        QCOMPARE(first.size(), 50);
        QStringList firstIds;
        for (const QJsonValue &task : first)
            firstIds << task.toObject().value("task_id").toString();
        QVERIFY(!firstIds.contains(old->id));

        await(f.sync->synchronize());
        QStringList secondIds;
        for (const QJsonValue &task : f.lastSentTasks())
            secondIds << task.toObject().value("task_id").toString();
        // The remaining 11 go out in the second exchange, and none is offered twice.
        QCOMPARE(firstIds.size() + secondIds.size(), 61);
        // The test accepts the 71 hour task in either exchange.
        QVERIFY(secondIds.contains(young->id) || firstIds.contains(young->id));
        QVERIFY(!secondIds.contains(old->id));
        for (const QString &id : secondIds)
            QVERIFY(!firstIds.contains(id));
        // Every accepted task is recorded under its id.
        QCOMPARE(f.sync->sent().size(), 61);

        // Nothing changed: nothing sent again.
        await(f.sync->synchronize());
        QCOMPARE(f.lastSentTasks().size(), 0);
    }

    // The 48,000 byte cap limits an exchange even when fewer than 50 tasks are offered.
    void byteLimit()
    {
        Fixture f(m_ca);
        f.signIn(QStringLiteral("alice"));
        await(f.sync->setEnabled(true));
        // Summaries of about 1,100 bytes: 48,000 bytes hold fewer than 50 of them.
        const QString longPath = QStringLiteral("abc/").repeated(175);
        for (int i = 0; i < 100; ++i)
            f.seed(QStringLiteral("http"), QStringLiteral("https://mirror.example.org/%1%2.iso").arg(longPath).arg(i),
                   f.now - std::chrono::minutes(i + 1), QString(250, QLatin1Char('n')) + QString::number(i));
        f.load();
        await(f.sync->setShareTasks(true));
        const QByteArray sent = QJsonDocument(f.lastSentTasks()).toJson(QJsonDocument::Compact);
        QVERIFY2(sent.size() <= DownloadLightSync::maxTaskBytes, QByteArray::number(sent.size()));
        QVERIFY(f.lastSentTasks().size() < 50);
        // Full: one more summary (each over 1,100 bytes) would not have fitted.
        const int one = int(QJsonDocument(QJsonArray{f.lastSentTasks().at(0)}).toJson(QJsonDocument::Compact).size());
        QVERIFY(one > 1100);
        QVERIFY2(sent.size() + one > DownloadLightSync::maxTaskBytes, QByteArray::number(sent.size()));
    }

    void onlyTheFirst200TasksAreWalked()
    {
        Fixture f(m_ca);
        f.signIn(QStringLiteral("alice"));
        await(f.sync->setEnabled(true));
        // The controller lists the newest first: the one public link is the 201st task.
        f.seed(QStringLiteral("http"), httpLink(0), f.now - 2h);
        for (int i = 0; i < 200; ++i)
            f.seed(QStringLiteral("http"), QStringLiteral("https://mirror.example.org/a?i=%1").arg(i),
                   f.now - std::chrono::seconds(i + 1));
        f.load();
        QCOMPARE(f.controller->tasks().size(), 201);
        QCOMPARE(f.controller->tasks().constLast()->source, httpLink(0));
        await(f.sync->setShareTasks(true));
        // The walk stops after 200 tasks, so the public link is never reached: nothing is sent,
        // and that is not an error.
        QCOMPARE(f.lastSentTasks().size(), 0);
        QCOMPARE(f.sync->error(), std::nullopt);
    }

    // What the service accepted is not offered again until its status or size changes, and
    // switching sharing on offers everything again; removed tasks leave the bookkeeping.
    void sentBookkeeping()
    {
        Fixture f(m_ca);
        f.signIn(QStringLiteral("alice"));
        await(f.sync->setEnabled(true));
        f.seed(QStringLiteral("http"), httpLink(1), f.now - 1h);
        f.seed(QStringLiteral("http"), httpLink(2), f.now - 2h);
        f.load();
        const TaskPtr a = f.taskWithSource(httpLink(1));
        const TaskPtr b = f.taskWithSource(httpLink(2));
        await(f.sync->setShareTasks(true));
        QCOMPARE(f.lastSentTasks().size(), 2);
        // The bookkeeping value is the status and the total bytes, joined by a colon.
        QCOMPARE(f.sync->sent().value(a->id), QStringLiteral("paused:1000"));

        // Only the size of a changes, so only a is offered again.
        a->bytesTotal = 2000;
        await(f.sync->synchronize());
        QCOMPARE(f.lastSentTasks().size(), 1);
        QCOMPARE(f.lastSentTasks().at(0).toObject().value("task_id").toString(), a->id);

        // Switching sharing on while it is already on still clears the bookkeeping, so both tasks
        // go out again.
        await(f.sync->setShareTasks(true));
        QCOMPARE(f.lastSentTasks().size(), 2);

        // After b is removed, the next exchange drops its entry from the bookkeeping.
        await(f.controller->remove(b));
        await(f.sync->synchronize());
        QCOMPARE(f.sync->sent().keys(), QStringList{a->id});

        // A failed exchange accepts nothing.
        a->status = DownloadStatus::complete;
        // A 503 answer: the exchange fails, and the complete status is not recorded as accepted.
        f.answer = [](const RecordedRequest &) { return jsonReply(503, {{"ok", false}, {"error", "service_unavailable"}}); };
        await(f.sync->synchronize());
        QVERIFY(f.sync->error());
        QCOMPARE(f.sync->sent().value(a->id), QStringLiteral("paused:2000"));
    }

    // Failed exchanges: the failure's key, the preference changes kept for the next one, the
    // other devices' list as it was.
    void failures_data()
    {
        QTest::addColumn<std::function<FaultReply(const RecordedRequest &)>>("reply");
        QTest::addColumn<QString>("error");

        using Answer = std::function<FaultReply(const RecordedRequest &)>;
        QJsonArray many;
        // 201 entries from another device, the count the row's name refers to.
        for (int i = 0; i < 201; ++i)
            many.append(QJsonObject{{"device_id", "other"}, {"task_id", QString::number(i)}});
        QTest::newRow("201 task entries") << Answer([many](const RecordedRequest &) { return syncReply({}, many); })
                                          << QStringLiteral("syncInvalid");
        QTest::newRow("tasks not a list")
            << Answer([](const RecordedRequest &) { return jsonReply(200, {{"preferences", QJsonObject()}, {"tasks", 3}}); })
            << QStringLiteral("syncInvalid");
        // The list itself is valid, but one entry is a number; this row's expected key is
        // syncUnavailable, not syncInvalid.
        QTest::newRow("a task entry not an object")
            << Answer([](const RecordedRequest &) { return syncReply({}, QJsonArray{QJsonObject(), 7}); })
            << QStringLiteral("syncUnavailable");
        // A value the preferences do not accept makes the whole answer invalid; the failures test
        // then checks that max_concurrent was left at 2.
        QTest::newRow("invalid preferences")
            << Answer([](const RecordedRequest &) { return syncReply({{"max_concurrent", 9}}); })
            << QStringLiteral("syncInvalid");
        // A key the preferences do not know, alongside a known one, also makes the answer invalid.
        QTest::newRow("preferences from a newer version")
            << Answer([](const RecordedRequest &) { return syncReply({{"theme", "dark"}, {"font", "large"}}); })
            << QStringLiteral("syncInvalid");
        QTest::newRow("preferences missing")
            << Answer([](const RecordedRequest &) { return jsonReply(200, {{"tasks", QJsonArray()}}); })
            << QStringLiteral("syncUnavailable");
        QTest::newRow("service unavailable")
            << Answer([](const RecordedRequest &) { return jsonReply(503, {{"ok", false}, {"error", "service_unavailable"}}); })
            << QStringLiteral("syncUnavailable");
        // No byte of the reply is delivered before the connection is reset.
        QTest::newRow("connection reset") << Answer([](const RecordedRequest &) {
            FaultReply reply = syncReply();
            reply.deliver = 0;
            reply.ending = FaultReply::Ending::reset;
            return reply;
        }) << QStringLiteral("syncUnavailable");
    }

    void failures()
    {
        QFETCH(std::function<FaultReply(const RecordedRequest &)>, reply);
        QFETCH(QString, error);

        // The first exchange succeeds and stores entry t1, which sets the baseline that each
        // failure must leave alone.
        Fixture f(m_ca);
        f.signIn(QStringLiteral("alice"));
        const QJsonObject entry{{"device_id", "other"}, {"task_id", "t1"}, {"display_name", "a.iso"}};
        // Captures entry by reference; the lambda is replaced before entry goes out of scope.
        f.answer = [&](const RecordedRequest &) { return syncReply({}, QJsonArray{entry}); };
        await(f.sync->setEnabled(true));
        QCOMPARE(f.sync->remoteTasks(), QList<QJsonObject>{entry});
        const std::optional<Timestamp> lastSync = f.sync->lastSync();

        // A local change that stays pending until an exchange succeeds.
        await(f.preferences->set(QStringLiteral("layout"), QStringLiteral("compact")));
        f.answer = reply;
        // An hour later, a successful exchange would have moved lastSync, so an unchanged value
        // proves the failure recorded no time.
        f.now += 1h;
        await(f.sync->synchronize());
        QCOMPARE(f.sync->error(), std::optional(error));
        QVERIFY(!f.sync->syncing());
        QCOMPARE(f.sync->remoteTasks(), QList<QJsonObject>{entry});
        QCOMPARE(f.sync->lastSync(), lastSync);
        // None of the answer's preferences were applied, including the rejected max_concurrent 9.
        QCOMPARE(f.preferences->value(QStringLiteral("max_concurrent")).toInt(), 2);
        QCOMPARE(f.sync->pendingPreferences(), (PreferenceEntries{{"layout", "compact"}}));

        // The next exchange carries them.
        f.answer = [](const RecordedRequest &) { return syncReply(); };
        await(f.sync->synchronize());
        QCOMPARE(f.sync->error(), std::nullopt);
        QCOMPARE(f.syncBodies().constLast().value("preferences").toObject(), QJsonObject({{"layout", "compact"}}));
        QVERIFY(f.sync->pendingPreferences().isEmpty());
    }

    void serviceDown()
    {
        Fixture f(m_ca);
        f.signIn(QStringLiteral("alice"));
        await(f.sync->setEnabled(true));
        await(f.preferences->set(QStringLiteral("theme"), QStringLiteral("light")));
        // Destroying the server makes the next connection fail.
        f.server.reset();
        await(f.sync->synchronize());
        QCOMPARE(f.sync->error(), std::optional(QStringLiteral("syncUnavailable")));
        QCOMPARE(f.sync->pendingPreferences(), (PreferenceEntries{{"theme", "light"}}));
    }

    void remotePreferencesAreAppliedAndNotSentBack()
    {
        Fixture f(m_ca);
        f.signIn(QStringLiteral("alice"));
        // Preferences in the answer are applied locally, and max_concurrent goes on to the
        // controller.
        f.answer = [](const RecordedRequest &) { return syncReply({{"language", "ja"}, {"max_concurrent", 5}}); };
        await(f.sync->setEnabled(true));
        QCOMPARE(f.preferences->value(QStringLiteral("language")).toString(), QStringLiteral("ja"));
        QCOMPARE(f.controller->maxConcurrent(), 5);
        // Applying remote values does not count as a local change: nothing is left pending and no
        // timer is armed.
        QVERIFY(f.sync->pendingPreferences().isEmpty());
        QVERIFY(!f.timer->delay);
        QVERIFY(!f.sync->applyingRemote());
    }

    // A preference changed here while the exchange is under way keeps its value and goes out
    // with the next exchange.
    void localChangeDuringAnExchangeWins()
    {
        Fixture f(m_ca);
        f.signIn(QStringLiteral("alice"));
        await(f.sync->setEnabled(true));
        // The change is made while the server is still handling the request, so it falls between
        // sending and applying the answer.
        f.answer = [&](const RecordedRequest &) {
            await(f.preferences->set(QStringLiteral("theme"), QStringLiteral("light")));
            return syncReply({{"theme", "system"}, {"layout", "compact"}});
        };
        await(f.sync->synchronize());
        QCOMPARE(f.sync->error(), std::nullopt);
        // The remote theme loses to the local change made during the exchange, while the remote
        // layout, not changed locally, is taken.
        QCOMPARE(f.preferences->value(QStringLiteral("theme")).toString(), QStringLiteral("light"));
        QCOMPARE(f.preferences->value(QStringLiteral("layout")).toString(), QStringLiteral("compact"));
        QCOMPARE(f.sync->pendingPreferences(), (PreferenceEntries{{"theme", "light"}}));
        f.answer = [](const RecordedRequest &) { return syncReply({{"theme", "light"}}); };
        // The local change armed the timer; firing it sends the pending theme.
        f.timer->elapse();
        QTRY_VERIFY(!f.sync->syncing());
        QCOMPARE(f.syncBodies().constLast().value("preferences").toObject(), QJsonObject({{"theme", "light"}}));
    }

    void stateFileCannotBeWritten()
    {
        // This fixture only supplies a folder in which to make the blocking file.
        Fixture probe(m_ca);
        // A folder below a plain file can never be made.
        QFile blocker(probe.folder.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The state directory is a child of a plain file, so no state file can ever be written
        // there.
        Fixture f(m_ca, blocker.fileName() + QStringLiteral("/support"));
        f.signIn(QStringLiteral("alice"));
        await(f.sync->setEnabled(true));
        // Enabling fails with the storage error and leaves sync off, and no exchange is sent, so
        // the state is written before any exchange.
        QVERIFY(!f.sync->enabled());
        QCOMPARE(f.sync->error(), std::optional(QStringLiteral("syncStorage")));
        QVERIFY(f.syncBodies().isEmpty());
    }

    void stateFileFailsDuringAnExchange()
    {
        Fixture f(m_ca);
        f.signIn(QStringLiteral("alice"));
        await(f.sync->setEnabled(true));
        await(f.preferences->set(QStringLiteral("theme"), QStringLiteral("light")));
        // The state file's place taken by a folder: the rename over it fails.
        const QString state = f.folder.filePath(DownloadLightSync::stateFileName(QStringLiteral("alice")));
        // Once the file is replaced by a folder that is not empty, the rename that writes the
        // state file fails.
        QVERIFY(QFile::remove(state));
        QVERIFY(QDir().mkpath(state + QStringLiteral("/x")));
        await(f.sync->synchronize());
        // A state write failure during an exchange is reported as syncUnavailable, and the
        // preference change stays pending.
        QCOMPARE(f.sync->error(), std::optional(QStringLiteral("syncUnavailable")));
        QCOMPARE(f.sync->pendingPreferences(), (PreferenceEntries{{"theme", "light"}}));

        // Switching sharing on reports the failed write to its caller, before any exchange.
        const qsizetype requests = f.syncBodies().size();
        // Switching sharing on throws the file system error to its caller, and no exchange
        // follows.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, await(f.sync->setShareTasks(true)));
        QCOMPARE(f.syncBodies().size(), requests);
    }

    // Another user signing in: the first user's entries leave memory, the second user's own
    // state is read, and the first user's state comes back with the first user.
    void identityChange()
    {
        Fixture f(m_ca);
        f.signIn(QStringLiteral("alice"));
        const QJsonObject aliceEntry{{"device_id", "other"}, {"task_id", "a1"}, {"display_name", "alice.iso"}};
        f.answer = [&](const RecordedRequest &) { return syncReply({}, QJsonArray{aliceEntry}); };
        await(f.sync->setEnabled(true));
        await(f.sync->setShareTasks(true));
        QCOMPARE(f.sync->otherDeviceTasks().size(), 1);
        // The generation recorded before sign-out, so the increase that sign-out causes can be
        // checked.
        const quint64 generation = f.sync->generation();

        // Sign-out clears the identity and the remote list and reports sync as off.
        await(f.account->signOut());
        QCOMPARE(f.sync->identity(), std::nullopt);
        QVERIFY(f.sync->generation() > generation);
        QVERIFY(f.sync->remoteTasks().isEmpty());
        QVERIFY(!f.sync->enabled());

        // Bob has no state file, so sync stays off for him and nothing of Alice's shows.
        f.signIn(QStringLiteral("bob"));
        QVERIFY(f.sync->remoteTasks().isEmpty());
        QVERIFY(!f.sync->enabled());
        QVERIFY(f.sync->otherDeviceTasks().isEmpty());

        await(f.account->signOut());
        const qsizetype requests = f.syncBodies().size();
        // Two hours on, so Alice's restored state is more than an hour past its last exchange.
        f.now += 2h;
        f.signIn(QStringLiteral("alice"));
        QVERIFY(f.sync->enabled());
        QVERIFY(f.sync->shareTasks());
        // The remote entry comes back from Alice's state file before any new exchange is answered.
        QCOMPARE(f.sync->remoteTasks(), QList<QJsonObject>{aliceEntry});
        // Restored more than an hour after the last exchange: one automatic exchange.
        QTRY_COMPARE(f.syncBodies().size(), requests + 1);
        QTRY_VERIFY(!f.sync->syncing());
        QCOMPARE(f.sync->lastAutomatic(), std::optional(f.now));
    }

    // What sign-in takes from the user's state file: a damaged one counts as sync off with
    // nothing sent, other devices' tasks only from an exchange of the last 72 hours.
    void restoreFromTheStateFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("remoteTasks");
        QTest::addColumn<int>("sent");
        QTest::addColumn<bool>("exchanges");

        // The same millisecond time as startTime, so these ages are measured from the fixture's
        // now.
        const qint64 now = 1765000000000;
        // Every state built here has sharing on and one accepted task; only enabled, the last sync
        // time and the remote list vary.
        const auto state = [](bool enabled, std::optional<qint64> lastSync, const QByteArray &remote) {
            return QByteArray("{\"enabled\":") + (enabled ? "true" : "false") + ",\"share_tasks\":true,\"last_sync\":" +
                   (lastSync ? QByteArray::number(*lastSync) : QByteArray("null")) + ",\"sent\":{\"t1\":\"paused:1\"}," +
                   "\"remote_tasks\":" + remote + "}";
        };
        // The number between the two objects is skipped, which leaves 2 remote tasks.
        const QByteArray two = "[{\"task_id\":\"a\"},7,{\"task_id\":\"b\"}]";
        QTest::newRow("synced 10 minutes ago") << state(true, now - 600000, two) << true << 2 << 1 << false;
        // More than an hour since the last exchange: sign-in starts an automatic one.
        QTest::newRow("synced 2 hours ago") << state(true, now - 7200000, two) << true << 2 << 1 << true;
        // Beyond 72 hours the remote list is not restored, and an exchange starts.
        QTest::newRow("synced 73 hours ago") << state(true, now - 73 * 3600000LL, two) << true << 0 << 1 << true;
        QTest::newRow("never synced") << state(true, std::nullopt, two) << true << 0 << 1 << true;
        // Switched off keeps the accepted task but neither restores the remote list nor exchanges.
        QTest::newRow("switched off") << state(false, now - 600000, two) << false << 0 << 1 << false;
        // A damaged file, in any of the next four rows, restores nothing at all and counts as sync
        // off.
        QTest::newRow("not JSON") << QByteArray("{\"enabled\":tru") << false << 0 << 0 << false;
        QTest::newRow("a list") << QByteArray("[true]") << false << 0 << 0 << false;
        QTest::newRow("last sync a text") << state(true, now, two).replace(QByteArray::number(now), "\"now\"") << false
                                          << 0 << 0 << false;
        QTest::newRow("last sync a fraction") << state(true, now, two).replace(QByteArray::number(now), "1.5") << false
                                              << 0 << 0 << false;
    }

    void restoreFromTheStateFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, enabled);
        QFETCH(int, remoteTasks);
        QFETCH(int, sent);
        QFETCH(bool, exchanges);

        Fixture f(m_ca);
        QFile state(f.folder.filePath(DownloadLightSync::stateFileName(QStringLiteral("alice"))));
        QVERIFY(state.open(QIODevice::WriteOnly));
        state.write(content);
        state.close();
        // The state file is written before sign-in, which reads it.
        f.signIn(QStringLiteral("alice"));
        QCOMPARE(f.sync->enabled(), enabled);
        // Every enabled row has sharing on, and the switched-off row reports sharing off even
        // though its file says true.
        QCOMPARE(f.sync->shareTasks(), enabled);
        QCOMPARE(f.sync->sent().size(), sent);
        // Sign-in has returned; an exchange it started is still waiting for its answer.
        QCOMPARE(f.sync->remoteTasks().size(), remoteTasks);
        // Checked at once after sign-in returns: an exchange that sign-in started is still waiting
        // for its answer.
        QCOMPARE(f.sync->syncing(), exchanges);
        if (exchanges) {
            QTRY_COMPARE(f.syncBodies().size(), 1);
            QTRY_VERIFY(!f.sync->syncing());
            QCOMPARE(f.sync->lastAutomatic(), std::optional(f.now));
        } else {
            QVERIFY(f.syncBodies().isEmpty());
        }
    }

    // An exchange whose user signed out while it ran leaves nothing of its answer behind.
    void answerOfAnEarlierUserIsDropped()
    {
        Fixture f(m_ca);
        f.signIn(QStringLiteral("alice"));
        await(f.sync->setEnabled(true));
        f.answer = [&](const RecordedRequest &) {
            // Sign-out is started, not awaited, while the server is handling the request, so the
            // answer arrives for a user who has already gone.
            f.account->signOut();
            return syncReply({{"theme", "light"}},
                             QJsonArray{QJsonObject{{"device_id", "other"}, {"task_id", "late"}}});
        };
        await(f.sync->synchronize());
        // The answer's remote task and its light theme are dropped, and the theme keeps dark.
        QTRY_COMPARE(f.sync->identity(), std::nullopt);
        // The test waits until the account is idle, so the sign-out finishes before the fixture is
        // torn down.
        QTRY_VERIFY(!f.account->busy());
        QVERIFY(f.sync->remoteTasks().isEmpty());
        QCOMPARE(f.preferences->value(QStringLiteral("theme")).toString(), QStringLiteral("dark"));
    }

    void otherDeviceTasksLeaveOutThisDevice()
    {
        Fixture f(m_ca);
        f.signIn(QStringLiteral("alice"));
        const QJsonObject mine{{"device_id", f.preferences->deviceId()}, {"task_id", "m"}};
        const QJsonObject other{{"device_id", "0123"}, {"task_id", "o"}};
        // An entry with no device id counts as another device's.
        const QJsonObject unnamed{{"task_id", "u"}};
        f.answer = [&](const RecordedRequest &) { return syncReply({}, QJsonArray{other, mine, unnamed}); };
        await(f.sync->setEnabled(true));
        // The remote list keeps all three entries, including this device's own.
        QCOMPARE(f.sync->remoteTasks().size(), 3);
        // The entry with this device's id is filtered out, and the order of the rest is kept.
        QCOMPARE(f.sync->otherDeviceTasks(), (QList<QJsonObject>{other, unnamed}));
        // Switching sync off empties the other devices' list.
        await(f.sync->setEnabled(false));
        QVERIFY(f.sync->otherDeviceTasks().isEmpty());
    }
};

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_GUILESS_MAIN(TstLightSync)
#include "tst_light_sync.moc"
