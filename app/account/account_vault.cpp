#include "account_vault.h"

QCoro::Task<std::optional<QString>> DeviceAccountVault::read()
{
    QCoro::Task<QVariant> call = m_channel->invoke(readMethod);
    const QVariant reply = co_await call;
    if (reply.isNull())
        co_return std::nullopt;
    // Anything but text is not an answer the channel allows: the store cannot be used.
    if (reply.typeId() != QMetaType::QString)
        throw MethodChannelError(errorCode, unavailableMessage);
    co_return reply.toString();
}

QCoro::Task<> DeviceAccountVault::write(QString token)
{
    QCoro::Task<QVariant> call = m_channel->invoke(writeMethod, token);
    co_await call;
}

QCoro::Task<> DeviceAccountVault::remove()
{
    QCoro::Task<QVariant> call = m_channel->invoke(deleteMethod);
    co_await call;
}
