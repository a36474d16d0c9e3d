#pragma once

#include "account_vault.h"
#include "ipc/method_channel.h"

#include <QString>
#include <QVariant>

#include <optional>

// The host end of the account vault channel, kept in memory: what a test's account stores and
// reads instead of the system's credential store. `broken` makes every call fail as the
// store's own failure does.
struct MemoryVault
{
    std::optional<QString> stored;
    bool broken = false;
    int deletes = 0;

    void install(MethodChannel::End &host)
    {
        host.setHandler([this](QString method, QVariant argument) -> QCoro::Task<QVariant> {
            if (broken)
                throw MethodChannelError(DeviceAccountVault::errorCode, DeviceAccountVault::unavailableMessage);
            if (method == DeviceAccountVault::readMethod)
                co_return stored ? QVariant(*stored) : QVariant();
            if (method == DeviceAccountVault::writeMethod)
                stored = argument.toString();
            else if (method == DeviceAccountVault::deleteMethod) {
                stored.reset();
                ++deletes;
            } else
                throw MethodNotImplemented();
            co_return QVariant();
        });
    }
};
