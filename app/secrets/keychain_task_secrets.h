#pragma once

#include "store/task_secrets.h"

#include <QString>

// Task secrets in the system's secret store (the Secret Service here, the Credential Manager on
// Windows), one entry per task. A store that cannot be used (none running, locked, refused)
// leaves the secret in memory for this process only: the engine then asks for it again at the
// next start, and nothing is ever written anywhere in the clear.
class KeychainTaskSecrets : public TaskSecrets
{
public:
    explicit KeychainTaskSecrets(QString service = defaultService);

    QCoro::Task<> keep(QString taskId, QString secret) override;
    QCoro::Task<std::optional<QString>> find(QString taskId) override;
    QCoro::Task<> forget(QString taskId) override;

    static inline const QString defaultService = QStringLiteral("VELTRIDGE.Download.TaskSecret.v1");

private:
    QString m_service;
    MemoryTaskSecrets m_memory; // what this process knows, whatever the store said
};
