#include "service_store.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <array>

namespace {

constexpr int upsertBatch = 25;

// The upsert of `rows` task entries (1 to upsertBatch), each text made once for the program's life.
const char *taskUpsert(qsizetype rows)
{
    static const std::array<QByteArray, upsertBatch + 1> texts = [] {
        std::array<QByteArray, upsertBatch + 1> all;
        for (int n = 1; n <= upsertBatch; ++n) {
            all[n] = "INSERT INTO task_entries (user_name, device_id, task_id, updated_at, entry_json) VALUES (?, ?, ?, ?, ?)";
            for (int row = 1; row < n; ++row)
                all[n] += ", (?, ?, ?, ?, ?)";
            all[n] += " ON CONFLICT (user_name, device_id, task_id) DO UPDATE SET updated_at = excluded.updated_at, "
                      "entry_json = excluded.entry_json WHERE task_entries.updated_at <> excluded.updated_at "
                      "OR task_entries.entry_json <> excluded.entry_json";
        }
        return all;
    }();
    return texts[rows].constData();
}

} // namespace

// One run of a prepared statement with its values; records the database's complaint on failure.
// Its end releases the query's rows (on SQLite an unfinished read would hold back checkpoints).
class ServiceStore::Statement
{
public:
    Statement(ServiceStore &store, const char *text, const QVariantList &values) : m_own(store.m_database)
    {
        m_query = store.prepared(text);
        if (!m_query)
            return; // prepared() recorded why
        if (m_query->isActive()) {
            // The same statement is still being read further up: this run gets a query of its own.
            m_query = &m_own;
            m_own.prepare(QString::fromLatin1(text));
        }
        for (qsizetype i = 0; i < values.size(); ++i)
            m_query->bindValue(int(i), values.at(i));
        m_ok = m_query->exec();
        store.m_error = m_ok ? QString() : m_query->lastError().text();
    }
    ~Statement()
    {
        if (m_query)
            m_query->finish();
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return m_ok; }
    int affected() const { return m_ok ? m_query->numRowsAffected() : 0; }
    QSqlQuery &query() { return *m_query; }

private:
    QSqlQuery m_own;
    QSqlQuery *m_query = nullptr;
    bool m_ok = false;
};

QSqlQuery *ServiceStore::prepared(const char *text)
{
    auto found = m_prepared.find(text);
    if (found != m_prepared.end())
        return &found->second;
    QSqlQuery query(m_database);
    if (!query.prepare(QString::fromLatin1(text))) {
        m_error = query.lastError().text();
        return nullptr;
    }
    return &m_prepared.emplace(text, std::move(query)).first->second;
}

bool ServiceStore::fail(const QString &error)
{
    m_error = error;
    return false;
}

// On SQLite the connection commits with synchronous=NORMAL (ServiceDatabase::open); this one
// commit is flushed (FULL), and with it the log before it. PostgreSQL flushes every commit.
bool ServiceStore::flushedWrite(const char *text, const QVariantList &values)
{
    const bool sqlite = m_database.driverName() == QLatin1String("QSQLITE");
    if (sqlite && !Statement(*this, "PRAGMA synchronous=FULL", {}).ok())
        return false;
    const bool ok = Statement(*this, text, values).ok();
    const QString error = m_error;
    if (sqlite)
        Statement(*this, "PRAGMA synchronous=NORMAL", {});
    m_error = error;
    return ok;
}

bool ServiceStore::addUser(const QString &name, const QString &email, const QByteArray &passwordHash)
{
    Statement insert(*this,
                     "INSERT INTO users (name, email, password_hash) VALUES (?, ?, ?) ON CONFLICT (name) DO NOTHING",
                     {name, email, QString::fromLatin1(passwordHash)});
    if (insert.ok() && insert.affected() != 1)
        return fail(QStringLiteral("the user %1 exists").arg(name));
    return insert.ok();
}

std::optional<ServiceStore::User> ServiceStore::user(const QString &name)
{
    Statement select(*this, "SELECT name, email, password_hash, totp_secret FROM users WHERE name = ?", {name});
    if (!select.ok() || !select.query().next())
        return std::nullopt;
    QSqlQuery &row = select.query();
    return User{row.value(0).toString(), row.value(1).toString(), row.value(2).toString().toLatin1(),
                row.value(3).toString().toLatin1()};
}

bool ServiceStore::setTotpSecret(const QString &name, const QByteArray &base32Secret)
{
    Statement update(*this, "UPDATE users SET totp_secret = ? WHERE name = ?", {QString::fromLatin1(base32Secret), name});
    if (update.ok() && update.affected() != 1)
        return fail(QStringLiteral("no user %1").arg(name));
    return update.ok();
}

bool ServiceStore::addSession(const QByteArray &tokenDigest, const QString &userName, const QString &label, qint64 now)
{
    return flushedWrite("INSERT INTO sessions (token_digest, user_name, label, created_at, last_used) VALUES (?, ?, ?, ?, ?)",
                        {QString::fromLatin1(tokenDigest), userName, label, now, now});
}

std::optional<QString> ServiceStore::touchSession(const QByteArray &tokenDigest, qint64 now, qint64 usedSince)
{
    // One statement: the check, the new time and the user (SQLite 3.35 and PostgreSQL know RETURNING).
    Statement update(*this, "UPDATE sessions SET last_used = ? WHERE token_digest = ? AND last_used > ? RETURNING user_name",
                     {now, QString::fromLatin1(tokenDigest), usedSince});
    if (!update.ok() || !update.query().next())
        return std::nullopt;
    return update.query().value(0).toString();
}

bool ServiceStore::deleteSession(const QByteArray &tokenDigest)
{
    return flushedWrite("DELETE FROM sessions WHERE token_digest = ?", {QString::fromLatin1(tokenDigest)});
}

bool ServiceStore::deleteSessionsOf(const QString &userName)
{
    return flushedWrite("DELETE FROM sessions WHERE user_name = ?", {userName});
}

QList<ServiceStore::Session> ServiceStore::sessionsOf(const QString &userName, qint64 usedSince)
{
    Statement select(*this,
                     "SELECT label, created_at, last_used FROM sessions WHERE user_name = ? AND last_used > ? "
                     "ORDER BY last_used DESC",
                     {userName, usedSince});
    QList<Session> sessions;
    while (select.ok() && select.query().next()) {
        QSqlQuery &row = select.query();
        sessions.append({row.value(0).toString(), row.value(1).toLongLong(), row.value(2).toLongLong()});
    }
    return sessions;
}

bool ServiceStore::addChallenge(const QByteArray &idDigest, const QString &userName, qint64 expiresAt)
{
    return Statement(*this, "INSERT INTO challenges (id_digest, user_name, expires_at) VALUES (?, ?, ?)",
                     {QString::fromLatin1(idDigest), userName, expiresAt})
        .ok();
}

ServiceStore::ChallengeAttempt ServiceStore::attemptChallenge(const QByteArray &idDigest, qint64 now, int maxAttempts)
{
    const QString digest = QString::fromLatin1(idDigest);
    Statement count(*this,
                    "UPDATE challenges SET attempts = attempts + 1 WHERE id_digest = ? AND expires_at > ? AND attempts < ?",
                    {digest, now, maxAttempts});
    Statement select(*this, "SELECT user_name, expires_at FROM challenges WHERE id_digest = ?", {digest});
    if (!select.ok() || !select.query().next())
        return {};
    if (count.affected() == 1)
        return {ChallengeState::Open, select.query().value(0).toString()};
    if (select.query().value(1).toLongLong() <= now)
        return {ChallengeState::Expired, {}};
    // Out of attempts: the challenge is spent for good.
    deleteChallenge(idDigest);
    return {};
}

bool ServiceStore::deleteChallenge(const QByteArray &idDigest)
{
    return Statement(*this, "DELETE FROM challenges WHERE id_digest = ?", {QString::fromLatin1(idDigest)}).ok();
}

bool ServiceStore::recordFailure(const QString &scope, const QString &subject, qint64 now)
{
    return Statement(*this, "INSERT INTO login_failures (scope, subject, at) VALUES (?, ?, ?)", {scope, subject, now}).ok();
}

int ServiceStore::failuresSince(const QString &scope, const QString &subject, qint64 since)
{
    Statement select(*this, "SELECT COUNT(*) FROM login_failures WHERE scope = ? AND subject = ? AND at >= ?",
                     {scope, subject, since});
    if (!select.ok() || !select.query().next())
        return -1;
    return select.query().value(0).toInt();
}

bool ServiceStore::pruneExpired(qint64 before)
{
    return Statement(*this, "DELETE FROM login_failures WHERE at < ?", {before}).ok()
        && Statement(*this, "DELETE FROM challenges WHERE expires_at < ?", {before}).ok()
        && Statement(*this, "DELETE FROM tickets WHERE expires_at < ?", {before}).ok();
}

bool ServiceStore::addTicket(const QByteArray &ticketDigest, const QString &userName, const QString &targetPath,
                             qint64 expiresAt)
{
    return Statement(*this, "INSERT INTO tickets (ticket_digest, user_name, target_path, expires_at) VALUES (?, ?, ?, ?)",
                     {QString::fromLatin1(ticketDigest), userName, targetPath, expiresAt})
        .ok();
}

std::optional<ServiceStore::Ticket> ServiceStore::takeTicket(const QByteArray &ticketDigest, qint64 now)
{
    const QString digest = QString::fromLatin1(ticketDigest);
    Statement select(*this, "SELECT user_name, target_path, expires_at FROM tickets WHERE ticket_digest = ?", {digest});
    if (!select.ok() || !select.query().next())
        return std::nullopt;
    const Ticket ticket{select.query().value(0).toString(), select.query().value(1).toString()};
    const qint64 expiresAt = select.query().value(2).toLongLong();
    // Only the one delete that removes the row wins the ticket, whichever process runs it.
    Statement take(*this, "DELETE FROM tickets WHERE ticket_digest = ?", {digest});
    if (take.affected() != 1 || expiresAt <= now)
        return std::nullopt;
    return ticket;
}

std::optional<QList<std::pair<QString, QByteArray>>> ServiceStore::preferences(const QString &userName)
{
    Statement select(*this, "SELECT pref_key, value_json FROM preferences WHERE user_name = ? ORDER BY pref_key",
                     {userName});
    if (!select.ok())
        return std::nullopt;
    QList<std::pair<QString, QByteArray>> entries;
    while (select.query().next())
        entries.append({select.query().value(0).toString(), select.query().value(1).toString().toUtf8()});
    return entries;
}

bool ServiceStore::setPreference(const QString &userName, const QString &key, const QByteArray &valueJson)
{
    return Statement(*this,
                     "INSERT INTO preferences (user_name, pref_key, value_json) VALUES (?, ?, ?) "
                     "ON CONFLICT (user_name, pref_key) DO UPDATE SET value_json = excluded.value_json",
                     {userName, key, QString::fromUtf8(valueJson)})
        .ok();
}

bool ServiceStore::putTaskEntry(const QString &userName, const QString &deviceId, const QString &taskId,
                                qint64 updatedAt, const QByteArray &entryJson)
{
    return Statement(*this, taskUpsert(1), {userName, deviceId, taskId, updatedAt, QString::fromUtf8(entryJson)}).ok();
}

bool ServiceStore::putTaskEntries(const QString &userName, const QString &deviceId, const QList<TaskEntry> &entries)
{
    // One statement may not change a row twice on PostgreSQL: the last entry of each task id.
    QList<const TaskEntry *> unique;
    QHash<QString, qsizetype> position;
    for (const TaskEntry &entry : entries) {
        const auto found = position.constFind(entry.taskId);
        if (found != position.cend()) {
            unique[*found] = &entry;
            continue;
        }
        position.insert(entry.taskId, unique.size());
        unique.append(&entry);
    }
    for (qsizetype from = 0; from < unique.size(); from += upsertBatch) {
        const qsizetype rows = qMin<qsizetype>(upsertBatch, unique.size() - from);
        QVariantList values;
        values.reserve(rows * 5);
        for (qsizetype i = from; i < from + rows; ++i)
            values << userName << deviceId << unique[i]->taskId << unique[i]->updatedAt << QString::fromUtf8(unique[i]->json);
        if (!Statement(*this, taskUpsert(rows), values).ok())
            return false;
    }
    return true;
}

bool ServiceStore::dropTaskEntriesBefore(const QString &userName, qint64 before)
{
    return Statement(*this, "DELETE FROM task_entries WHERE user_name = ? AND updated_at < ?", {userName, before}).ok();
}

std::optional<QList<QByteArray>> ServiceStore::taskEntries(const QString &userName, int limit)
{
    Statement select(*this,
                     "SELECT entry_json FROM task_entries WHERE user_name = ? "
                     "ORDER BY updated_at DESC, device_id, task_id LIMIT ?",
                     {userName, limit});
    if (!select.ok())
        return std::nullopt;
    QList<QByteArray> entries;
    while (select.query().next())
        entries.append(select.query().value(0).toString().toUtf8());
    return entries;
}

bool ServiceStore::begin()
{
    return m_database.transaction() || fail(m_database.lastError().text());
}

bool ServiceStore::commit()
{
    return m_database.commit() || fail(m_database.lastError().text());
}

void ServiceStore::rollback()
{
    m_database.rollback();
}
