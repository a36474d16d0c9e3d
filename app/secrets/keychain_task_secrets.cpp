#include "keychain_task_secrets.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// A job is deleted by the event loop once its coroutine is done with it.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};
template <typename JobType>
using JobHandle = std::unique_ptr<JobType, DeleteLater>;

template <typename JobType>
JobHandle<JobType> makeJob(const QString &service, const QString &key)
{
    JobHandle<JobType> job(new JobType(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // never a file in the clear
    job->setKey(key);
    return job;
}

// Runs a job to its end; true when the store did what was asked.
QCoro::Task<bool> succeeded(QKeychain::Job *job)
{
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return job->error() == QKeychain::NoError;
}

} // namespace

KeychainTaskSecrets::KeychainTaskSecrets(QString service) : m_service(std::move(service)) {}

QCoro::Task<> KeychainTaskSecrets::keep(QString taskId, QString secret)
{
    co_await m_memory.keep(taskId, secret);
    const auto job = makeJob<QKeychain::WritePasswordJob>(m_service, taskId);
    job->setTextData(secret);
    // Not stored: this process still has it, and the next start asks for it again.
    co_await succeeded(job.get());
}

QCoro::Task<std::optional<QString>> KeychainTaskSecrets::find(QString taskId)
{
    if (std::optional<QString> known = co_await m_memory.find(taskId))
        co_return known;
    const auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, taskId);
    if (!co_await succeeded(job.get()))
        co_return std::nullopt;
    const QString stored = job->textData();
    co_await m_memory.keep(taskId, stored);
    co_return stored;
}

QCoro::Task<> KeychainTaskSecrets::forget(QString taskId)
{
    co_await m_memory.forget(taskId);
    const auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, taskId);
    co_await succeeded(job.get());
}
