#include "service_database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

namespace ServiceDatabase {

namespace {

QSqlDatabase openPostgres(const QUrl &url, const QString &connectionName)
{
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    database.setHostName(url.host());
    database.setPort(url.port(5432));
    database.setUserName(url.userName());
    database.setPassword(url.password());
    database.setDatabaseName(url.path().mid(1));
    return database;
}

QSqlDatabase openSqlite(const QString &path, const QString &connectionName)
{
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    database.setDatabaseName(path);
    // Several connections (and processes) share the file: wait for a writer instead of failing.
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    return database;
}

bool exec(QSqlDatabase &database, const QString &statement, QString *error)
{
    QSqlQuery query(database);
    if (query.exec(statement))
        return true;
    if (error)
        *error = query.lastError().text();
    return false;
}

// The advisory lock that serialises schema creation among the service's processes ("VELTRIDG").
constexpr qint64 schemaLockKey = 0x56454C5452494447;

// BIGINT times are milliseconds since the epoch; secrets are kept only as SHA-256 digests.
const char *const schema[] = {
    "CREATE TABLE IF NOT EXISTS users (name TEXT PRIMARY KEY, email TEXT NOT NULL, "
    "password_hash TEXT NOT NULL, totp_secret TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS sessions (token_digest TEXT PRIMARY KEY, user_name TEXT NOT NULL, "
    "label TEXT NOT NULL, created_at BIGINT NOT NULL, last_used BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions (user_name)",
    "CREATE TABLE IF NOT EXISTS challenges (id_digest TEXT PRIMARY KEY, user_name TEXT NOT NULL, "
    "expires_at BIGINT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS login_failures (scope TEXT NOT NULL, subject TEXT NOT NULL, at BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS login_failures_by_subject ON login_failures (scope, subject, at)",
    "CREATE TABLE IF NOT EXISTS tickets (ticket_digest TEXT PRIMARY KEY, user_name TEXT NOT NULL, "
    "target_path TEXT NOT NULL, expires_at BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS preferences (user_name TEXT NOT NULL, pref_key TEXT NOT NULL, "
    "value_json TEXT NOT NULL, PRIMARY KEY (user_name, pref_key))",
    "CREATE TABLE IF NOT EXISTS task_entries (user_name TEXT NOT NULL, device_id TEXT NOT NULL, "
    "task_id TEXT NOT NULL, updated_at BIGINT NOT NULL, entry_json TEXT NOT NULL, "
    "PRIMARY KEY (user_name, device_id, task_id))",
    "CREATE INDEX IF NOT EXISTS task_entries_by_time ON task_entries (user_name, updated_at)",
};

bool createTables(QSqlDatabase &database, QString *error)
{
    for (const char *statement : schema) {
        if (!exec(database, QString::fromLatin1(statement), error))
            return false;
    }
    return true;
}

bool databaseFailure(const QSqlDatabase &database, QString *error)
{
    if (error)
        *error = database.lastError().text();
    return false;
}

} // namespace

QSqlDatabase open(const QString &location, const QString &connectionName, QString *error)
{
    const QUrl url(location);
    const bool postgres = url.scheme() == QLatin1String("postgresql") || url.scheme() == QLatin1String("postgres");
    QSqlDatabase database = postgres ? openPostgres(url, connectionName) : openSqlite(location, connectionName);
    if (!database.open()) {
        if (error)
            *error = database.lastError().text();
        return database;
    }
    // In WAL mode, synchronous=NORMAL flushes the log at checkpoints instead of at every commit.
    // The database stays consistent through a crash or power loss; what a power loss (not a crash
    // of the service) can undo is the last commits before it: a session's newest "last used" time,
    // a sync the device repeats, a failed sign-in counted. Sign-ins and sign-outs are flushed when
    // they commit all the same (ServiceStore), so a revoked session never comes back. A flush per
    // commit would bound every sync to the disk's flushes per second.
    if (!postgres
        && !(exec(database, QStringLiteral("PRAGMA journal_mode=WAL"), error)
             && exec(database, QStringLiteral("PRAGMA synchronous=NORMAL"), error))) {
        database.close();
        return database;
    }
    return database;
}

bool createSchema(QSqlDatabase &database, QString *error)
{
    // On PostgreSQL, CREATE ... IF NOT EXISTS is not safe against a second session doing the same
    // at the same moment (one fails on a unique index of the catalogue), so processes starting
    // together on an empty database take turns: the lock is held until the schema is committed.
    // SQLite needs none: a schema change takes the file's write lock, so the other connection
    // waits (busy timeout) and then finds the tables.
    if (database.driverName() != QLatin1String("QPSQL"))
        return createTables(database, error);
    if (!database.transaction())
        return databaseFailure(database, error);
    if (exec(database, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(schemaLockKey), error)
        && createTables(database, error)) {
        if (database.commit())
            return true;
        databaseFailure(database, error);
    }
    database.rollback();
    return false;
}

} // namespace ServiceDatabase
