#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <optional>

// The secrets a task needs that its stored row must not hold (the password of an FTP link),
// looked up by task id. The task database is a plain file; a secret belongs in the system's
// secret store, or in memory when there is none (it is then asked for again at the next start).
class TaskSecrets
{
public:
    virtual ~TaskSecrets() = default;

    virtual QCoro::Task<> keep(QString taskId, QString secret) = 0;
    virtual QCoro::Task<std::optional<QString>> find(QString taskId) = 0;
    // Forgets the secret of a task that is gone; a task without one is no error.
    virtual QCoro::Task<> forget(QString taskId) = 0;
};

// Secrets for the life of this process only.
class MemoryTaskSecrets : public TaskSecrets
{
public:
    QCoro::Task<> keep(QString taskId, QString secret) override;
    QCoro::Task<std::optional<QString>> find(QString taskId) override;
    QCoro::Task<> forget(QString taskId) override;

private:
    QHash<QString, QString> m_secrets;
};
