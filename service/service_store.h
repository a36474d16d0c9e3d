#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <optional>
#include <unordered_map>

// Every piece of the service's state, in the database: users, sessions, second-step challenges,
// failed logins, one-time tickets, synced preferences and task entries. Nothing is cached here,
// so several processes on one database behave as one. Times are milliseconds since the epoch,
// given by the caller (the service's clock). Secrets arrive as digests (SessionTokens::digest).
// Each statement is prepared once per connection and kept: that is the database's work plan, not
// its data, so it holds nothing another process could change.
class ServiceStore
{
public:
    explicit ServiceStore(QSqlDatabase database) : m_database(std::move(database)) {}

    struct User
    {
        QString name;
        QString email;
        QByteArray passwordHash;
        QByteArray totpSecret; // Base32; empty without a second step
    };
    struct Session
    {
        QString label;
        qint64 createdAt = 0;
        qint64 lastUsed = 0;
    };
    enum class ChallengeState { Unknown, Expired, Open };
    struct ChallengeAttempt
    {
        ChallengeState state = ChallengeState::Unknown;
        QString userName; // set when Open
    };
    struct Ticket
    {
        QString userName;
        QString targetPath;
    };
    struct TaskEntry
    {
        QString taskId;
        qint64 updatedAt = 0;
        QByteArray json;
    };

    // The database error of the last failed call ("" after success).
    QString lastError() const { return m_error; }

    // False when the name is taken or the write failed.
    bool addUser(const QString &name, const QString &email, const QByteArray &passwordHash);
    std::optional<User> user(const QString &name);
    bool setTotpSecret(const QString &name, const QByteArray &base32Secret);

    bool addSession(const QByteArray &tokenDigest, const QString &userName, const QString &label, qint64 now);
    // The user of a session last used after `usedSince`; marks it used now (the expiry slides).
    std::optional<QString> touchSession(const QByteArray &tokenDigest, qint64 now, qint64 usedSince);
    bool deleteSession(const QByteArray &tokenDigest);
    bool deleteSessionsOf(const QString &userName);
    // The user's sessions last used after `usedSince`, most recently used first.
    QList<Session> sessionsOf(const QString &userName, qint64 usedSince);

    bool addChallenge(const QByteArray &idDigest, const QString &userName, qint64 expiresAt);
    // Counts one attempt against the challenge if it is open (not expired, fewer than
    // `maxAttempts` attempts so far). One statement, so concurrent attempts cannot exceed it.
    ChallengeAttempt attemptChallenge(const QByteArray &idDigest, qint64 now, int maxAttempts);
    bool deleteChallenge(const QByteArray &idDigest);

    bool recordFailure(const QString &scope, const QString &subject, qint64 now);
    // Failures of the subject at or after `since`; -1 when the database fails.
    int failuresSince(const QString &scope, const QString &subject, qint64 since);
    // Forgets failures before `before` and challenges and tickets expired before then.
    bool pruneExpired(qint64 before);

    bool addTicket(const QByteArray &ticketDigest, const QString &userName, const QString &targetPath,
                   qint64 expiresAt);
    // The ticket if it is still valid, removed in the same step so that it works once only.
    std::optional<Ticket> takeTicket(const QByteArray &ticketDigest, qint64 now);

    // Preference keys with their JSON-encoded values, in key order.
    std::optional<QList<std::pair<QString, QByteArray>>> preferences(const QString &userName);
    bool setPreference(const QString &userName, const QString &key, const QByteArray &valueJson);

    bool putTaskEntry(const QString &userName, const QString &deviceId, const QString &taskId, qint64 updatedAt,
                      const QByteArray &entryJson);
    // A device's entries in a few statements (a round trip each on PostgreSQL); a task id given
    // twice keeps its last entry. An entry equal to the stored one is not rewritten.
    bool putTaskEntries(const QString &userName, const QString &deviceId, const QList<TaskEntry> &entries);
    bool dropTaskEntriesBefore(const QString &userName, qint64 before);
    // The user's task entries (JSON objects as stored), newest first, at most `limit`.
    std::optional<QList<QByteArray>> taskEntries(const QString &userName, int limit);

    // Runs a group of writes as one transaction.
    bool begin();
    bool commit();
    void rollback();

private:
    class Statement;
    bool fail(const QString &error);
    // A write that is on disk once it returns, whatever the flush level of other commits.
    bool flushedWrite(const char *text, const QVariantList &values);
    // The prepared query of a statement text (a string literal of the store), made on first use;
    // nullptr when the database refuses it.
    QSqlQuery *prepared(const char *text);

    QSqlDatabase m_database;
    QString m_error;
    // Keyed by the literal's address; a node-based map, so a query stays put while others are added.
    std::unordered_map<const char *, QSqlQuery> m_prepared;
};
