#pragma once

#include "ipc/method_channel.h"

#include <QCoroTask>
#include <QString>

#include <optional>

// The application's side of the account vault: the session token kept by the host in the
// system's credential store, reached over the "accountVault" method channel. Every failure
// arrives as the host's MethodChannelError (code "ACCOUNT_STORAGE"), or MethodNotImplemented
// when no host serves the channel; the account client counts either as a storage failure.
class DeviceAccountVault
{
public:
    // `channel` is the application's end; it must outlive the vault.
    explicit DeviceAccountVault(MethodChannel::End &channel) : m_channel(&channel) {}

    // The stored token, or none when nothing is stored. The token is not checked here.
    QCoro::Task<std::optional<QString>> read();
    QCoro::Task<> write(QString token);
    // Succeeds also when nothing was stored.
    QCoro::Task<> remove();

    static inline const QString channelName = QStringLiteral("net.veltridge.download/accountVault");
    static inline const QString readMethod = QStringLiteral("read");
    static inline const QString writeMethod = QStringLiteral("write");
    static inline const QString deleteMethod = QStringLiteral("delete");
    // The host's error replies.
    static inline const QString errorCode = QStringLiteral("ACCOUNT_STORAGE");
    static inline const QString unavailableMessage = QStringLiteral("Secure storage unavailable");
    static inline const QString invalidMessage = QStringLiteral("Invalid session");

private:
    MethodChannel::End *m_channel;
};
