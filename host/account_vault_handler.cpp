#include "account_vault_handler.h"

#include "account_vault.h"
#include "session_token.h"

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
JobHandle<JobType> makeJob(const QString &name)
{
    JobHandle<JobType> job(new JobType(name));
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // the store or nothing, never a file
    job->setKey(name);
    return job;
}

QCoro::Task<QKeychain::Error> run(QKeychain::Job *job)
{
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return job->error();
}

[[noreturn]] void refuse(const QString &message)
{
    throw MethodChannelError(DeviceAccountVault::errorCode, message);
}

// A string of 48 to 256 bytes, each one of the URL-safe Base64 alphabet.
bool isStorable(const QVariant &argument)
{
    if (argument.typeId() != QMetaType::QString)
        return false;
    const QByteArray bytes = argument.toString().toUtf8();
    if (bytes.size() < SessionToken::minLength || bytes.size() > SessionToken::maxLength)
        return false;
    for (const char byte : bytes) {
        if (!SessionToken::isAlphabetByte(static_cast<unsigned char>(byte)))
            return false;
    }
    return true;
}

} // namespace

AccountVaultHandler::AccountVaultHandler(QString credentialName) : m_credentialName(std::move(credentialName)) {}

void AccountVaultHandler::install(MethodChannel::End &host) const
{
    host.setHandler([handler = *this](QString method, QVariant argument) {
        return handler.handle(std::move(method), std::move(argument));
    });
}

QCoro::Task<QVariant> AccountVaultHandler::handle(QString method, QVariant argument) const
{
    if (method == DeviceAccountVault::readMethod) {
        QCoro::Task<QVariant> reading = read();
        co_return co_await reading;
    }
    if (method == DeviceAccountVault::writeMethod) {
        QCoro::Task<QVariant> writing = write(argument);
        co_return co_await writing;
    }
    if (method == DeviceAccountVault::deleteMethod) {
        QCoro::Task<QVariant> removing = remove();
        co_return co_await removing;
    }
    throw MethodNotImplemented();
}

QCoro::Task<QVariant> AccountVaultHandler::read() const
{
    const auto job = makeJob<QKeychain::ReadPasswordJob>(m_credentialName);
    QCoro::Task<QKeychain::Error> running = run(job.get());
    const QKeychain::Error error = co_await running;
    if (error == QKeychain::EntryNotFound)
        co_return QVariant();
    if (error != QKeychain::NoError)
        refuse(DeviceAccountVault::unavailableMessage);
    // The blob's bytes as they are, one character each: the application judges them.
    co_return QString::fromLatin1(job->binaryData());
}

QCoro::Task<QVariant> AccountVaultHandler::write(const QVariant &argument) const
{
    if (!isStorable(argument))
        refuse(DeviceAccountVault::invalidMessage);
    const auto job = makeJob<QKeychain::WritePasswordJob>(m_credentialName);
    job->setBinaryData(argument.toString().toLatin1());
    QCoro::Task<QKeychain::Error> running = run(job.get());
    if (co_await running != QKeychain::NoError)
        refuse(DeviceAccountVault::unavailableMessage);
    co_return QVariant();
}

QCoro::Task<QVariant> AccountVaultHandler::remove() const
{
    const auto job = makeJob<QKeychain::DeletePasswordJob>(m_credentialName);
    QCoro::Task<QKeychain::Error> running = run(job.get());
    const QKeychain::Error error = co_await running;
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        refuse(DeviceAccountVault::unavailableMessage);
    co_return QVariant();
}
