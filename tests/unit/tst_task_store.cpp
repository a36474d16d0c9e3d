#include "coro_test.h"
#include "store/task_store.h"
#include "temp_folder.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <cerrno>
#include <vector>

using namespace std::chrono;

namespace {

// 2024-03-05T07:08:09Z
constexpr qint64 sample = 1709622489LL * 1000000;

// Wraps a count of microseconds as a Timestamp. For example, at(sample + 1000000) is one second
// after sample.
Timestamp at(qint64 micros)
{
    return Timestamp(microseconds(micros));
}

// Fills each required column from the id, so tasks with different ids differ in source and target
// too. createdAt and updatedAt start out equal, and every optional field keeps its default.
DownloadTask makeTask(const QString &id, qint64 createdMicros)
{
    DownloadTask task;
    task.id = id;
    task.source = QStringLiteral("https://example.test/%1.bin").arg(id);
    task.displayName = id + QStringLiteral(".bin");
    task.targetPath = QStringLiteral("/downloads/%1.bin").arg(id);
    task.protocol = QStringLiteral("http");
    task.createdAt = at(createdMicros);
    task.updatedAt = at(createdMicros);
    return task;
}

// Keeps the list's order, so comparing the result checks the order the store returned.
QStringList idsOf(const QList<DownloadTask> &tasks)
{
    QStringList ids;
    for (const DownloadTask &task : tasks)
        ids << task.id;
    return ids;
}

// Covers each field the store persists. speed and phase are left out because they do not survive a
// reload; savesAndReloadsEveryField checks that they come back as 0 and nullopt.
void compareTasks(const DownloadTask &actual, const DownloadTask &expected)
{
    QCOMPARE(actual.id, expected.id);
    QCOMPARE(actual.source, expected.source);
    QCOMPARE(actual.displayName, expected.displayName);
    QCOMPARE(actual.targetPath, expected.targetPath);
    QCOMPARE(actual.protocol, expected.protocol);
    QCOMPARE(actual.createdAt, expected.createdAt);
    QCOMPARE(actual.updatedAt, expected.updatedAt);
    QCOMPARE(actual.status, expected.status);
    QCOMPARE(actual.bytesTotal, expected.bytesTotal);
    QCOMPARE(actual.bytesDownloaded, expected.bytesDownloaded);
    QCOMPARE(actual.checksumAlgorithm, expected.checksumAlgorithm);
    QCOMPARE(actual.checksumExpected, expected.checksumExpected);
    QCOMPARE(actual.error, expected.error);
    QCOMPARE(actual.etag, expected.etag);
    QCOMPARE(actual.lastModified, expected.lastModified);
    QCOMPARE(actual.scheduledAt, expected.scheduledAt);
    QCOMPARE(actual.resolvedSource, expected.resolvedSource);
    QCOMPARE(actual.checksumDigests, expected.checksumDigests);
    QCOMPARE(actual.failureDetail, expected.failureDetail);
    QCOMPARE(actual.resumeRefused, expected.resumeRefused);
}

// Blocks until open finishes. This must not be used where open is expected to throw, since waitFor
// would then never return; those tests go through failureOf instead.
std::unique_ptr<TaskStore> openStore(const QString &folder)
{
    return await(TaskStore::open(folder));
}

// QCoro::waitFor never returns when the awaited task throws, so failures are caught in a
// coroutine of their own and handed back as a value.
struct Failure
{
    // Null when the awaited task finished without throwing.
    std::exception_ptr error;
};

// The task is moved into this coroutine and awaited there. Every exception is caught, so the
// caller's waitFor always receives a value.
template <typename T>
QCoro::Task<Failure> failureOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (...) {
        co_return Failure{std::current_exception()};
    }
    co_return Failure{};
}

// A second connection to the database file, to prepare and inspect rows behind the store.
class SqlFile
{
public:
    // Each instance registers a connection name taken from the ever-growing counter, so several
    // SqlFile objects on one file do not replace each other in QSqlDatabase's registry. The result
    // of open() is not checked here; a failure shows up later as warnings from exec or rows.
    explicit SqlFile(const QString &path) : m_name(QStringLiteral("test-%1").arg(++s_count))
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        database.setDatabaseName(path);
        database.open();
    }

    // Passing false to database() fetches the connection without reopening it. The connection is
    // closed before its name is removed.
    ~SqlFile()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    // Binds the values in order to the statement's ? placeholders. A failure is logged with
    // SQLite's text and returns false, so a QVERIFY around the call reports it.
    bool exec(const QString &statement, const QVariantList &values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        query.prepare(statement);
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (query.exec())
            return true;
        qWarning() << statement << query.lastError().text();
        return false;
    }

    // Collects every column of every row as variants. If the statement fails, the error is logged
    // and the list comes back empty, because next() yields no rows.
    QList<QVariantList> rows(const QString &statement)
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        if (!query.exec(statement))
            qWarning() << statement << query.lastError().text();
        QList<QVariantList> result;
        while (query.next()) {
            QVariantList row;
            for (int i = 0; i < query.record().count(); ++i)
                row << query.value(i);
            result << row;
        }
        return result;
    }

    // Takes the first column of the first row. With no rows the result is an invalid QVariant,
    // which reads as 0 or an empty string.
    QVariant value(const QString &statement) { return rows(statement).value(0).value(0); }

    // Each column as it would be declared: "bytes_downloaded INTEGER NOT NULL DEFAULT 0".
    QStringList declarations()
    {
        QStringList result;
        for (const QVariantList &column : rows(QStringLiteral("PRAGMA table_info(tasks)"))) {
            // table_info yields cid, name, type, notnull, dflt_value and pk per column. The
            // clauses are appended in the order the expected lists write them. A TEXT primary key
            // reports notnull 0, which is why "id TEXT PRIMARY KEY" has no NOT NULL.
            QString text = column[1].toString() + QLatin1Char(' ') + column[2].toString();
            if (column[5].toInt() != 0)
                text += QStringLiteral(" PRIMARY KEY");
            if (column[3].toInt() != 0)
                text += QStringLiteral(" NOT NULL");
            if (!column[4].isNull())
                text += QStringLiteral(" DEFAULT ") + column[4].toString();
            result << text;
        }
        return result;
    }

private:
    // Shared by all instances and only ever incremented, so connection names never repeat within a
    // run.
    static inline int s_count = 0;
    QString m_name;
};

// The list is in declaration order, and that order matters: declarations() lists columns the same
// way and is compared as a whole.
const QStringList versionOneColumns{
    "id TEXT PRIMARY KEY", "source TEXT NOT NULL", "display_name TEXT NOT NULL", "target_path TEXT NOT NULL",
    "protocol TEXT NOT NULL", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL", "status TEXT NOT NULL",
    "bytes_total INTEGER", "bytes_downloaded INTEGER NOT NULL DEFAULT 0", "checksum_algorithm TEXT",
    "checksum_expected TEXT", "error TEXT", "etag TEXT", "last_modified TEXT", "scheduled_at TEXT"};

// Each later version only appends columns. After a migration the added columns therefore come
// last, in the order of these lists.
const QStringList versionTwoColumns = versionOneColumns + QStringList{"resolved_source TEXT"};
const QStringList versionThreeColumns = versionTwoColumns + QStringList{"checksum_actual TEXT"};
// The schema that user_version 4 stands for.
const QStringList currentColumns =
    versionThreeColumns + QStringList{"failure_detail TEXT", "resume_refused INTEGER NOT NULL DEFAULT 0"};

} // namespace

class TestTaskStore : public QObject
{
    Q_OBJECT

private slots:
    // The folder is nested two levels deep and does not exist yet, so open must create it before
    // placing downloads.sqlite3 inside.
    void createsCurrentSchemaInNewFolder()
    {
        TempFolder temp;
        const QString folder = temp.filePath(QStringLiteral("net.veltridge/VELTRIDGE Download"));
        auto store = openStore(folder);
        QVERIFY(store);
        QCOMPARE(store->databasePath(), folder + QStringLiteral("/downloads.sqlite3"));

        SqlFile sql(store->databasePath());
        QCOMPARE(sql.declarations(), currentColumns);
        QCOMPARE(sql.value(QStringLiteral("PRAGMA user_version")).toInt(), 4);
        // Write-ahead logging is expected. That is also why databaseIsPrivate checks a -wal file.
        QCOMPARE(sql.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));

        // A second start finds version 4 and must not try to create the table again.
        store.reset();
        // The same folder again: this time the schema is found rather than created, and the
        // version stays at 4.
        store = openStore(folder);
        QCOMPARE(sql.value(QStringLiteral("PRAGMA user_version")).toInt(), 4);
    }

    void migratesVersionOneDatabase()
    {
        TempFolder temp;
        {
            SqlFile sql(temp.filePath(QStringLiteral("downloads.sqlite3")));
            // A bare version-one table built from the column list, with no migration columns.
            QVERIFY(sql.exec(QStringLiteral("CREATE TABLE tasks (%1)").arg(versionOneColumns.join(", "))));
            const QString insert = QStringLiteral(
                "INSERT INTO tasks (id, source, display_name, target_path, protocol, created_at, updated_at, status, "
                "bytes_total, bytes_downloaded, etag) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            // Timestamps are stored as UTC text with milliseconds. This row's updated_at is one
            // second after its created_at, which is the instant sample stands for; hence the
            // at(sample + 1000000) check below.
            QVERIFY(sql.exec(insert, {"10-1", "https://a.test/a", "a", "/d/a", "http", "2024-03-05T07:08:09.000Z",
                                      "2024-03-05T07:08:10.000Z", "paused", 100, 40, "\"e1\""}));
            // The second row leaves bytes_total and etag null, to check that nulls read back as
            // nullopt.
            QVERIFY(sql.exec(insert, {"20-2", "ed2k://|file|b|1|00|/", "b", "/d/b", "ed2k", "2024-03-05T07:08:11.000Z",
                                      "2024-03-05T07:08:12.000Z", "complete", QVariant(), 7, QVariant()}));
            // Marks the file as version one. Without this, open would treat the unversioned file
            // with a tasks table as the failing case in openFailsClearly.
            QVERIFY(sql.exec(QStringLiteral("PRAGMA user_version = 1")));
        }

        auto store = openStore(temp.path());
        SqlFile sql(store->databasePath());
        QCOMPARE(sql.declarations(), currentColumns);
        QCOMPARE(sql.value(QStringLiteral("PRAGMA user_version")).toInt(), 4);
        // Existing rows keep null in the columns that migration adds.
        QCOMPARE(sql.value(QStringLiteral("SELECT COUNT(*) FROM tasks WHERE resolved_source IS NULL")).toInt(), 2);
        QCOMPARE(sql.value(QStringLiteral("SELECT COUNT(*) FROM tasks WHERE checksum_actual IS NULL")).toInt(), 2);

        const QList<DownloadTask> tasks = await(store->all());
        // "20-2" was created two seconds after "10-1", so newest first puts it at index 0.
        QCOMPARE(idsOf(tasks), QStringList({"20-2", "10-1"}));
        QCOMPARE(tasks[1].status, DownloadStatus::paused);
        QCOMPARE(tasks[1].bytesTotal, 100);
        QCOMPARE(tasks[1].bytesDownloaded, 40);
        QCOMPARE(tasks[1].etag, QStringLiteral("\"e1\""));
        QCOMPARE(tasks[1].updatedAt, at(sample + 1000000));
        QCOMPARE(tasks[0].bytesTotal, std::nullopt);
        QCOMPARE(tasks[0].resolvedSource, std::nullopt);
    }

    // A failed check's actual digest survives a restart beside the task's expected one.
    void migratesVersionTwoDatabaseAndKeepsChecksumFindings()
    {
        TempFolder temp;
        {
            SqlFile sql(temp.filePath(QStringLiteral("downloads.sqlite3")));
            QVERIFY(sql.exec(QStringLiteral("CREATE TABLE tasks (%1)").arg(versionTwoColumns.join(", "))));
            // A version-two table has no checksum_actual column yet; migration has to add it
            // before the save below can keep the digests.
            QVERIFY(sql.exec(QStringLiteral("PRAGMA user_version = 2")));
        }
        auto store = openStore(temp.path());
        SqlFile sql(store->databasePath());
        QCOMPARE(sql.declarations(), currentColumns);
        QCOMPARE(sql.value(QStringLiteral("PRAGMA user_version")).toInt(), 4);

        DownloadTask task = makeTask(QStringLiteral("1-1"), sample);
        task.status = DownloadStatus::failed;
        task.error = QStringLiteral("errorChecksum");
        task.checksumAlgorithm = QStringLiteral("sha256");
        // The expected value is kept exactly as given, with spaces and upper case, while
        // checksumDigests holds a separate pair that must round-trip whole.
        task.checksumExpected = QStringLiteral(" ABCDEF ");
        task.checksumDigests = std::pair(QStringLiteral("abcdef"), QStringLiteral("012345"));
        await(store->save(task));
        // Destroying the store and opening a new one forces the read to come from the file rather
        // than from memory.
        store.reset();
        store = openStore(temp.path());
        const QList<DownloadTask> tasks = await(store->all());
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(tasks[0].checksumDigests, task.checksumDigests);
    }

    // A failed task of an older build still shows its key; what the engine said about a failure,
    // and whether only a restart can go on, survive a restart from then on.
    void migratesVersionThreeDatabaseAndKeepsFailureWords()
    {
        TempFolder temp;
        {
            SqlFile sql(temp.filePath(QStringLiteral("downloads.sqlite3")));
            QVERIFY(sql.exec(QStringLiteral("CREATE TABLE tasks (%1)").arg(versionThreeColumns.join(", "))));
            const QString insert = QStringLiteral(
                "INSERT INTO tasks (id, source, display_name, target_path, protocol, created_at, updated_at, status, "
                "bytes_downloaded, error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            // The version-three table has no failure_detail or resume_refused, so the row carries
            // only the error key.
            QVERIFY(sql.exec(insert, {"10-1", "ftp://a.test/pub/a.iso", "a.iso", "/d/a.iso", "ftp",
                                      "2024-03-05T07:08:09.000Z", "2024-03-05T07:08:10.000Z", "failed", 0,
                                      "errorServer"}));
            QVERIFY(sql.exec(QStringLiteral("PRAGMA user_version = 3")));
        }
        auto store = openStore(temp.path());
        SqlFile sql(store->databasePath());
        QCOMPARE(sql.declarations(), currentColumns);
        QCOMPARE(sql.value(QStringLiteral("PRAGMA user_version")).toInt(), 4);
        QList<DownloadTask> tasks = await(store->all());
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(tasks[0].status, DownloadStatus::failed);
        QCOMPARE(tasks[0].error, QStringLiteral("errorServer"));
        // Migrated rows get a null failure_detail and resume_refused at its default 0, which reads
        // as false.
        QCOMPARE(tasks[0].failureDetail, std::nullopt);
        QVERIFY(!tasks[0].resumeRefused);

        tasks[0].failureDetail = QStringLiteral("No such file on the server: /pub/a.iso");
        tasks[0].resumeRefused = true;
        // Saving the same id again updates the row in place; reloaded.size() stays 1.
        await(store->save(tasks[0]));
        store.reset();
        store = openStore(temp.path());
        const QList<DownloadTask> reloaded = await(store->all());
        QCOMPARE(reloaded.size(), 1);
        QCOMPARE(reloaded[0].failureDetail, QStringLiteral("No such file on the server: /pub/a.iso"));
        QVERIFY(reloaded[0].resumeRefused);
    }

    // Nobody but the user reads the tasks' links and folders: a new database and its folder are
    // private from the start, and those of an older build are narrowed.
    void databaseIsPrivate()
    {
        TempFolder temp;
        const QString folder = temp.filePath(QStringLiteral("fresh/store"));
        auto store = openStore(folder);
        DownloadTask task = makeTask(QStringLiteral("1-1"), sample);
        await(store->save(task));
        // 0x0077 is every group and other bit of QFileDevice::Permissions, so zero means only
        // owner and user bits may be set.
        QCOMPARE(QFileInfo(folder).permissions() & 0x0077, 0);
        // The parent "fresh" was also created by open and must be private too.
        QCOMPARE(QFileInfo(temp.filePath(QStringLiteral("fresh"))).permissions() & 0x0077, 0);
        // After a save in WAL mode the -wal file exists beside the database, and it must be as
        // closed as the database itself.
        for (const QString &suffix : {QString(), QStringLiteral("-wal")})
            QCOMPARE(QFileInfo(store->databasePath() + suffix).permissions() & 0x0077, 0);

        store.reset();
        // Owner read/write plus group and other read: the widened mode that an older build's file
        // might have.
        const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                              QFileDevice::ReadOther;
        // Widened while no store is open, so the next open has to narrow it again.
        QVERIFY(QFile::setPermissions(folder + QStringLiteral("/downloads.sqlite3"), everyone));
        store = openStore(folder);
        QCOMPARE(QFileInfo(store->databasePath()).permissions() & 0x0077, 0);
        // Narrowing must keep the file readable to its owner; the saved task is still there.
        QCOMPARE(idsOf(await(store->all())), QStringList{"1-1"});
    }

    void flushReturnsAfterEarlierWrites()
    {
        TempFolder temp;
        auto store = openStore(temp.path());
        DownloadTask first = makeTask(QStringLiteral("1-1"), sample);
        DownloadTask second = makeTask(QStringLiteral("2-2"), sample + 1000);
        // Issued without waiting, as the controller does.
        QCoro::Task<> saving = store->save(first);
        // Neither save is awaited before flush. flush must finish only after both earlier writes,
        // which the separate connection's count of 2 checks.
        QCoro::Task<> savingToo = store->save(second);
        await(store->flush());
        SqlFile sql(store->databasePath());
        QCOMPARE(sql.value(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 2);
    }

    void leavesNewerSchemaVersionAlone()
    {
        TempFolder temp;
        {
            SqlFile sql(temp.filePath(QStringLiteral("downloads.sqlite3")));
            // Version 5 with an extra priority column. Open must neither fail nor lower the
            // version, and saves must still work with the unknown nullable column present.
            QVERIFY(sql.exec(QStringLiteral("CREATE TABLE tasks (%1, priority INTEGER)").arg(currentColumns.join(", "))));
            QVERIFY(sql.exec(QStringLiteral("PRAGMA user_version = 5")));
        }
        auto store = openStore(temp.path());
        DownloadTask task = makeTask(QStringLiteral("1-1"), sample);
        await(store->save(task));
        QCOMPARE(idsOf(await(store->all())), QStringList{"1-1"});
        SqlFile sql(store->databasePath());
        QCOMPARE(sql.value(QStringLiteral("PRAGMA user_version")).toInt(), 5);
    }

    void savesAndReloadsEveryField_data()
    {
        QTest::addColumn<bool>("optionalsPresent");
        QTest::addColumn<QString>("text"); // the value of every optional text
        // Every optional text field is set to "x".
        QTest::newRow("every field present") << true << "x";
        // A null QString set on a present optional must be stored as an empty value, not NULL:
        // this row expects zero null columns.
        QTest::newRow("present but empty texts") << true << QString();
        // With optionals absent the text is unused; every optional column must be NULL.
        QTest::newRow("optional fields absent") << false << "";
    }

    void savesAndReloadsEveryField()
    {
        QFETCH(bool, optionalsPresent);
        QFETCH(QString, text);
        // createdAt falls 120001 µs past sample, off a millisecond boundary; compareTasks requires
        // it back to the microsecond.
        DownloadTask task = makeTask(QStringLiteral("1709622489120001-4294967295"), sample + 120001);
        task.status = DownloadStatus::downloading;
        // One more than the largest 32-bit unsigned value, so a 32-bit column would lose it.
        task.bytesDownloaded = 4'294'967'296LL;
        // Set only to check below that they are not persisted.
        task.speed = 500;
        task.phase = QStringLiteral("btWaitingPeers");
        if (optionalsPresent) {
            task.bytesTotal = 5'000'000'000LL;
            task.checksumAlgorithm = task.checksumExpected = task.error = text;
            task.etag = task.lastModified = task.resolvedSource = text;
            // 3600000001 µs is one hour and one microsecond after sample.
            task.scheduledAt = at(sample + 3600000001LL);
            // The first digest is a trimmed lower-case form of text and the second is text as
            // given, so a change in either element is caught.
            task.checksumDigests = std::pair(text.trimmed().toLower(), text);
            task.failureDetail = text;
            task.resumeRefused = true;
        }

        TempFolder temp;
        auto store = openStore(temp.path());
        // save stamps updatedAt on the caller's task with the current time; bracketing it between
        // two clock reads checks that.
        const Timestamp before = currentTimestamp();
        await(store->save(task));
        QVERIFY(task.updatedAt >= before && task.updatedAt <= currentTimestamp());

        SqlFile sql(store->databasePath());
        // Each IS NULL is 0 or 1, so the sum counts null optional columns; there are ten of them.
        const QString nulls = QStringLiteral(
            "SELECT (bytes_total IS NULL) + (checksum_algorithm IS NULL) + (checksum_expected IS NULL) + "
            "(error IS NULL) + (etag IS NULL) + (last_modified IS NULL) + (scheduled_at IS NULL) + "
            "(resolved_source IS NULL) + (checksum_actual IS NULL) + (failure_detail IS NULL) FROM tasks");
        QCOMPARE(sql.value(nulls).toInt(), optionalsPresent ? 0 : 10);

        // Read back through a new store, as after a restart.
        store.reset();
        store = openStore(temp.path());
        const QList<DownloadTask> tasks = await(store->all());
        QCOMPARE(tasks.size(), 1);
        // Compared against the task as save left it, including the updatedAt that save stamped.
        compareTasks(tasks[0], task);
        QCOMPARE(tasks[0].speed, 0);
        QCOMPARE(tasks[0].phase, std::nullopt);
    }

    void writesInCallOrder()
    {
        TempFolder temp;
        auto store = openStore(temp.path());
        std::vector<QCoro::Task<>> pending;

        DownloadTask progressing = makeTask(QStringLiteral("1-1"), sample);
        // 200 saves of one task with a rising byte count; applied in call order, the last one
        // (200) is the value that stays.
        for (int i = 1; i <= 200; ++i) {
            progressing.bytesDownloaded = i;
            pending.push_back(store->save(progressing));
        }
        DownloadTask removed = makeTask(QStringLiteral("2-2"), sample + 1);
        pending.push_back(store->save(removed));
        // The save and then the remove of "2-2" must both apply in order, leaving no row.
        pending.push_back(store->remove(removed.id));

        DownloadTask changed = makeTask(QStringLiteral("3-3"), sample + 2);
        pending.push_back(store->save(changed));
        // Captured right after the call, because save stamps updatedAt when it is called.
        const Timestamp savedAt = changed.updatedAt;
        // Changes made after save was called must not reach the row: the checks below expect
        // queued, 0, no error and savedAt.
        changed.status = DownloadStatus::failed;
        changed.bytesDownloaded = 777;
        changed.error = QStringLiteral("errorNetwork");
        changed.updatedAt = at(0);

        // No write awaited yet: the read still comes after all of them.
        const QList<DownloadTask> tasks = await(store->all());
        // "3-3" was created later than "1-1", so it comes first.
        QCOMPARE(idsOf(tasks), QStringList({"3-3", "1-1"}));
        QCOMPARE(tasks[1].bytesDownloaded, 200);
        QCOMPARE(tasks[0].status, DownloadStatus::queued);
        QCOMPARE(tasks[0].bytesDownloaded, 0);
        QCOMPARE(tasks[0].error, std::nullopt);
        QCOMPARE(tasks[0].updatedAt, savedAt);
        // Awaits every write so that no task is left pending when the test returns.
        for (auto &write : pending)
            await(std::move(write));
    }

    void queuedWritesLandBeforeTheStoreCloses()
    {
        TempFolder temp;
        auto store = openStore(temp.path());
        DownloadTask task = makeTask(QStringLiteral("1-1"), sample);
        for (int i = 1; i <= 50; ++i) {
            task.bytesDownloaded = i;
            // Discarded tasks: nothing awaits these writes.
            store->save(task);
        }
        // Destroying the store right away must still let the 50 queued writes land; reopening
        // finds the last value.
        store.reset();
        store = openStore(temp.path());
        const QList<DownloadTask> tasks = await(store->all());
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(tasks[0].bytesDownloaded, 50);
    }

    void loadsNewestFirstAndSkipsUnreadableRows()
    {
        TempFolder temp;
        auto store = openStore(temp.path());
        // Saved out of order; "b" and "c" share a millisecond, "c" exactly on it.
        const QList<QPair<QString, qint64>> created{
            {"a", sample - 86400000000LL}, {"c", sample + 120000}, {"d", sample + 1000000}, {"b", sample + 120456}};
        for (const auto &[id, micros] : created) {
            DownloadTask task = makeTask(id, micros);
            await(store->save(task));
        }

        SqlFile sql(store->databasePath());
        const QString insert = QStringLiteral(
            "INSERT INTO tasks (id, source, display_name, target_path, protocol, created_at, updated_at, status) "
            "VALUES (?, 's', 'n', '/t', 'http', ?, '2024-03-05T07:08:09.000Z', ?)");
        // An unknown status and a created_at text that cannot be parsed; all() must skip both rows
        // without failing.
        QVERIFY(sql.exec(insert, {"unknown-status", "2030-01-01T00:00:00.000Z", "archived"}));
        QVERIFY(sql.exec(insert, {"unreadable-time", "yesterday", "queued"}));

        QCOMPARE(idsOf(await(store->all())), QStringList({"d", "b", "c", "a"}));
        // Skipped rows are not deleted: the table still holds all six.
        QCOMPARE(sql.value(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 6);
    }

    void failedWriteReportsStorageErrorAndLaterWritesProceed()
    {
        TempFolder temp;
        auto store = openStore(temp.path());
        SqlFile sql(store->databasePath());
        // Makes SQLite abort an insert of id 'bad' with a known message.
        QVERIFY(sql.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON tasks WHEN NEW.id = 'bad' "
                                        "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END")));

        DownloadTask bad = makeTask(QStringLiteral("bad"), sample);
        DownloadTask good = makeTask(QStringLiteral("good"), sample);
        // Both saves are issued before either is awaited, so the failure of the first must not
        // stop the queue.
        auto badWrite = failureOf(store->save(bad));
        auto goodWrite = store->save(good);

        const std::exception_ptr error = await(std::move(badWrite)).error;
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const StorageError &storageError) {
            // The store's error carries SQLite's own message text.
            QVERIFY2(storageError.message().contains(QStringLiteral("refused by trigger")), storageError.what());
        } catch (...) {
            QFAIL("the failed write did not end with a StorageError");
        }
        await(std::move(goodWrite));
        QCOMPARE(idsOf(await(store->all())), QStringList{"good"});
    }

    void openFailsClearly_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<QString>("expectedKind");
        // "blocked" becomes a regular file, so creating blocked/store fails with ENOTDIR.
        QTest::newRow("folder below a regular file") << "file" << "blocked/store" << "FileSystemError";
        // The database's path is taken by a directory.
        QTest::newRow("database path is a folder") << "folder" << "store" << "StorageError";
        QTest::newRow("file is not a database") << "garbage" << "store" << "StorageError";
        // An unversioned file (user_version 0) that already has a tasks table is not taken for a
        // new database.
        QTest::newRow("unversioned file that already has the table") << "table" << "store" << "StorageError";
    }

    void openFailsClearly()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, folderName);
        QFETCH(QString, expectedKind);
        TempFolder temp;
        const QString folder = temp.filePath(folderName);
        const QString databasePath = folder + QStringLiteral("/downloads.sqlite3");
        if (obstacle == QLatin1String("file")) {
            QFile blocker(temp.filePath(QStringLiteral("blocked")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else if (obstacle == QLatin1String("folder")) {
            // mkpath creates the folder and a directory named downloads.sqlite3 inside it.
            QVERIFY(QDir().mkpath(databasePath));
        } else if (obstacle == QLatin1String("table")) {
            QVERIFY(QDir().mkpath(folder));
            SqlFile sql(databasePath);
            QVERIFY(sql.exec(QStringLiteral("CREATE TABLE tasks (id TEXT PRIMARY KEY)")));
        } else {
            QVERIFY(QDir().mkpath(folder));
            QFile garbage(databasePath);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            // 4096 bytes of 'x' do not start with SQLite's header.
            garbage.write(QByteArray(4096, 'x'));
        }

        // Routed through failureOf, because waitFor would not return if open threw.
        const std::exception_ptr error = await(failureOf(TaskStore::open(folder))).error;
        QVERIFY(error);
        QString kind;
        try {
            std::rethrow_exception(error);
        } catch (const FileSystemError &fileError) {
            kind = QStringLiteral("FileSystemError");
            // The error names the folder that was asked for, not the file that blocked it.
            QCOMPARE(fileError.path(), folder);
            QCOMPARE(fileError.osErrorCode(), ENOTDIR);
        } catch (const StorageError &storageError) {
            kind = QStringLiteral("StorageError");
            // The message includes the database path, so the user can see which file failed.
            QVERIFY2(storageError.message().contains(databasePath), storageError.what());
        } catch (...) {
        }
        // Any other exception type leaves kind empty and fails this comparison.
        QCOMPARE(kind, expectedKind);
    }
};

QTEST_GUILESS_MAIN(TestTaskStore)
#include "tst_task_store.moc"
