#include "store/task_store.h"

#include "files/private_files.h"

#include <QFileInfo>

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <system_error>

StorageError::StorageError(const QString &message) : DownloadError(message, message) {}

namespace {

const QString driverName = QStringLiteral("QSQLITE");

constexpr std::array columns{"id", "source", "display_name", "target_path", "protocol", "created_at",
                             "updated_at", "status", "bytes_total", "bytes_downloaded", "checksum_algorithm",
                             "checksum_expected", "error", "etag", "last_modified", "scheduled_at",
                             "resolved_source", "checksum_actual", "failure_detail", "resume_refused"};

const QString createTableStatement = QStringLiteral(
    "CREATE TABLE tasks ("
    "id TEXT PRIMARY KEY, "
    "source TEXT NOT NULL, "
    "display_name TEXT NOT NULL, "
    "target_path TEXT NOT NULL, "
    "protocol TEXT NOT NULL, "
    "created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL, "
    "status TEXT NOT NULL, "
    "bytes_total INTEGER, "
    "bytes_downloaded INTEGER NOT NULL DEFAULT 0, "
    "checksum_algorithm TEXT, "
    "checksum_expected TEXT, "
    "error TEXT, "
    "etag TEXT, "
    "last_modified TEXT, "
    "scheduled_at TEXT, "
    "resolved_source TEXT, "
    "checksum_actual TEXT, "
    "failure_detail TEXT, "
    "resume_refused INTEGER NOT NULL DEFAULT 0)");

// The column names as texts, made once: every write looks each one up in the task's row.
const QStringList &columnNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const char *column : columns)
            list << QLatin1String(column);
        return list;
    }();
    return names;
}

QString columnList()
{
    return columnNames().join(QStringLiteral(", "));
}

QString insertStatement()
{
    QStringList marks;
    marks.fill(QStringLiteral("?"), qsizetype(columns.size()));
    return QStringLiteral("INSERT OR REPLACE INTO tasks (%1) VALUES (%2)").arg(columnList(), marks.join(QStringLiteral(", ")));
}

// The driver binds a null QString as SQL NULL even inside a present value; a present text
// must stay text (an empty etag is not a missing one, and NOT NULL columns must not fail).
QVariant bindable(const QVariant &value)
{
    if (!value.isNull() && value.typeId() == QMetaType::QString && value.toString().isNull())
        return QStringLiteral("");
    return value;
}

// The database and its journal files (SQLite gives those the database's own rights) are the
// user's alone: the tasks' links and folders are nobody else's business.
void preparePrivateFiles(const QString &folder, const QString &databasePath)
{
    const QString failure = QStringLiteral("Cannot create the folder of the task database");
    PrivateFiles::createFolder(folder, failure);
    // Anything else than a file in the database's place is SQLite's to report.
    const QFileInfo database(databasePath);
    if (database.exists() && !database.isFile())
        return;
    PrivateFiles::restrictFile(databasePath, QStringLiteral("Cannot create the task database"));
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(databasePath + suffix))
            PrivateFiles::restrictFile(databasePath + suffix, QStringLiteral("Cannot protect the task database"));
    }
}

} // namespace

// Owns the SQLite connection; lives on the store's thread, so every statement runs there.
class TaskStoreWorker : public QObject
{
public:
    explicit TaskStoreWorker(QString connectionName) : m_connectionName(std::move(connectionName)) {}

    ~TaskStoreWorker() override
    {
        if (!m_database.isValid())
            return;
        m_prepared.clear(); // statements go before their connection
        m_database.close();
        m_database = QSqlDatabase(); // the last handle must be gone before removal
        QSqlDatabase::removeDatabase(m_connectionName);
    }

    void open(const QString &path)
    {
        if (!QSqlDatabase::isDriverAvailable(driverName))
            throw StorageError(QStringLiteral("The SQLite driver of Qt SQL is not available"));
        m_database = QSqlDatabase::addDatabase(driverName, m_connectionName);
        m_database.setDatabaseName(path);
        if (!m_database.open())
            throw StorageError(QStringLiteral("Cannot open the task database '%1': %2").arg(path, m_database.lastError().text()));
        // WAL with NORMAL sync keeps the frequent progress writes cheap and still survives a
        // crash of the process.
        const QString context = QStringLiteral("Cannot open the task database '%1'").arg(path);
        _run(QStringLiteral("PRAGMA journal_mode=WAL"), {}, context);
        _run(QStringLiteral("PRAGMA synchronous=NORMAL"), {}, context);
        // A row rewritten without something (a password moved out of a link) leaves no copy
        // of the old text in a free page.
        _run(QStringLiteral("PRAGMA secure_delete=ON"), {}, context);
        _migrate(QStringLiteral("Cannot update the schema of the task database '%1'").arg(path));
    }

    void write(const QVariantMap &row)
    {
        QVariantList values;
        values.reserve(columnNames().size());
        for (const QString &column : columnNames())
            values << row.value(column);
        static const QString statement = insertStatement();
        _runPrepared(statement, values,
                     QStringLiteral("Cannot save task %1").arg(row.value(QStringLiteral("id")).toString()));
    }

    void remove(const QString &id)
    {
        static const QString statement = QStringLiteral("DELETE FROM tasks WHERE id = ?");
        _runPrepared(statement, {id}, QStringLiteral("Cannot remove task %1").arg(id));
    }

    // Every readable task, read front to back. Each row is turned into its task at once, so
    // at most one row's column map exists at a time.
    QList<DownloadTask> tasks()
    {
        static const QString statement = QStringLiteral("SELECT %1 FROM tasks ORDER BY created_at DESC").arg(columnList());
        const QStringList &names = columnNames();
        QSqlQuery query = _run(statement, {}, QStringLiteral("Cannot read the tasks"), Reading::forwardOnly);
        QList<DownloadTask> result;
        QVariantMap row;
        while (query.next()) {
            for (int i = 0; i < names.size(); ++i)
                row.insert(names.at(i), query.value(i));
            try {
                result << DownloadTask::fromRow(row);
            } catch (const FormatError &) {
                // Not written by this program; left in place rather than failing the whole list.
            }
        }
        return result;
    }

private:
    enum class Reading { any, forwardOnly };

    QSqlQuery _run(const QString &statement, const QVariantList &values, const QString &context,
                   Reading reading = Reading::any)
    {
        QSqlQuery query(m_database);
        query.setForwardOnly(reading == Reading::forwardOnly);
        bool ok = query.prepare(statement);
        for (const QVariant &value : values)
            query.addBindValue(bindable(value));
        ok = ok && query.exec();
        if (!ok)
            throw StorageError(QStringLiteral("%1: %2").arg(context, query.lastError().text()));
        return query;
    }

    // The frequent writes: each statement is parsed once and then only bound and run again.
    // A statement that failed to prepare is not kept, so the next call tries afresh.
    void _runPrepared(const QString &statement, const QVariantList &values, const QString &context)
    {
        auto found = m_prepared.find(statement);
        if (found == m_prepared.end()) {
            QSqlQuery query(m_database);
            if (!query.prepare(statement))
                throw StorageError(QStringLiteral("%1: %2").arg(context, query.lastError().text()));
            found = m_prepared.emplace(statement, std::move(query)).first;
        }
        QSqlQuery &query = found->second;
        for (qsizetype i = 0; i < values.size(); ++i)
            query.bindValue(int(i), bindable(values.at(i)));
        const bool ok = query.exec();
        const QString error = ok ? QString() : query.lastError().text();
        // Resets the statement at once: no write holds on to it between calls.
        query.finish();
        if (!ok)
            throw StorageError(QStringLiteral("%1: %2").arg(context, error));
    }

    void _migrate(const QString &context)
    {
        // IMMEDIATE takes the write lock up front, so another process cannot slip in between
        // reading the version and changing the schema.
        _run(QStringLiteral("BEGIN IMMEDIATE"), {}, context);
        try {
            QSqlQuery version = _run(QStringLiteral("PRAGMA user_version"), {}, context);
            const int found = version.next() ? version.value(0).toInt() : 0;
            version.finish();
            if (found == 0)
                _run(createTableStatement, {}, context);
            if (found == 1)
                _run(QStringLiteral("ALTER TABLE tasks ADD COLUMN resolved_source TEXT"), {}, context);
            // The digest a failed checksum check found, so that it still shows after a restart.
            if (found == 1 || found == 2)
                _run(QStringLiteral("ALTER TABLE tasks ADD COLUMN checksum_actual TEXT"), {}, context);
            // What the engine said about a failure, and whether only a restart can go on, so
            // that both still show after a restart of the program.
            if (found >= 1 && found <= 3) {
                _run(QStringLiteral("ALTER TABLE tasks ADD COLUMN failure_detail TEXT"), {}, context);
                _run(QStringLiteral("ALTER TABLE tasks ADD COLUMN resume_refused INTEGER NOT NULL DEFAULT 0"), {},
                     context);
            }
            // A newer version belongs to a later build; lowering it would make that build
            // run its own upgrade again on a schema it already has.
            if (found < TaskStore::schemaVersion)
                _run(QStringLiteral("PRAGMA user_version = %1").arg(TaskStore::schemaVersion), {}, context);
            _run(QStringLiteral("COMMIT"), {}, context);
        } catch (...) {
            QSqlQuery(m_database).exec(QStringLiteral("ROLLBACK"));
            throw;
        }
    }

    QString m_connectionName;
    QSqlDatabase m_database;
    std::map<QString, QSqlQuery> m_prepared;
};

namespace {

// Runs the job on the worker's thread. Events posted to one object arrive in posting order,
// so the jobs run one at a time in the order of the calls.
template <typename T, typename Job>
QFuture<T> post(TaskStoreWorker *worker, Job job)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        worker,
        [worker, promise, job = std::move(job)] {
            try {
                if constexpr (std::is_void_v<T>)
                    job(*worker);
                else
                    promise->addResult(job(*worker));
            } catch (...) {
                // The awaiting coroutine rethrows this, keeping the original error type.
                promise->setException(std::current_exception());
            }
            promise->finish();
        },
        Qt::QueuedConnection);
    return future;
}

QString nextConnectionName()
{
    static std::atomic<int> counter = 0;
    return QStringLiteral("veltridge-task-store-%1").arg(++counter);
}

} // namespace

TaskStore::TaskStore(QString databasePath)
    : m_databasePath(std::move(databasePath)), m_thread(new QThread(this)),
      m_worker(new TaskStoreWorker(nextConnectionName()))
{
    m_thread->setObjectName(QStringLiteral("TaskStore"));
    m_worker->moveToThread(m_thread);
    // The worker closes its connection in its destructor, which must run on its own thread.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

TaskStore::~TaskStore()
{
    // Queued behind every pending job, so writes issued before the store goes away still land.
    QMetaObject::invokeMethod(m_worker, [thread = m_thread] { thread->quit(); }, Qt::QueuedConnection);
    m_thread->wait();
    m_worker = nullptr;
}

QCoro::Task<std::unique_ptr<TaskStore>> TaskStore::open(QString folder)
{
    const QString databasePath = QDir(folder).filePath(QStringLiteral("downloads.sqlite3"));
    preparePrivateFiles(folder, databasePath);
    std::unique_ptr<TaskStore> store(new TaskStore(databasePath));
    // Jobs are built outside the co_await expression: g++ 12 may destroy temporaries of an
    // awaited full-expression twice.
    const QFuture<void> opened = post<void>(store->m_worker, [path = store->m_databasePath](TaskStoreWorker &worker) { worker.open(path); });
    co_await opened;
    co_return store;
}

QCoro::Task<> TaskStore::save(DownloadTask &task)
{
    // Both before the first suspension: the row holds the task as it is at this call.
    task.updatedAt = currentTimestamp();
    const QVariantMap row = task.toRow();
    const QFuture<void> written = post<void>(m_worker, [row](TaskStoreWorker &worker) { worker.write(row); });
    co_await written;
}

QCoro::Task<QList<DownloadTask>> TaskStore::all()
{
    const QFuture<QList<DownloadTask>> read =
        post<QList<DownloadTask>>(m_worker, [](TaskStoreWorker &worker) { return worker.tasks(); });
    QList<DownloadTask> tasks = co_await read;
    // The text order puts ".123Z" after ".123456Z"; the instants decide within a millisecond.
    std::ranges::stable_sort(tasks, std::greater{}, &DownloadTask::createdAt);
    co_return tasks;
}

QCoro::Task<> TaskStore::flush()
{
    const QFuture<void> done = post<void>(m_worker, [](TaskStoreWorker &) {});
    co_await done;
}

QCoro::Task<> TaskStore::remove(QString id)
{
    const QFuture<void> removed = post<void>(m_worker, [id](TaskStoreWorker &worker) { worker.remove(id); });
    co_await removed;
}
