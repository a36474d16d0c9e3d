#include "store/task_secrets.h"

QCoro::Task<> MemoryTaskSecrets::keep(QString taskId, QString secret)
{
    m_secrets.insert(taskId, secret);
    co_return;
}

QCoro::Task<std::optional<QString>> MemoryTaskSecrets::find(QString taskId)
{
    const auto found = m_secrets.constFind(taskId);
    if (found == m_secrets.constEnd())
        co_return std::nullopt;
    co_return *found;
}

QCoro::Task<> MemoryTaskSecrets::forget(QString taskId)
{
    m_secrets.remove(taskId);
    co_return;
}
