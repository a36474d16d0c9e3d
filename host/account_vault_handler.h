#pragma once

#include "ipc/method_channel.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

// The host's side of the account vault channel: keeps the session token in the system's
// credential store (QtKeychain: the Secret Service here, the Credential Manager on Windows),
// one entry under a fixed name, never in a file of ours. "read" answers the stored text or
// null, "write" stores a token of 48 to 256 URL-safe Base64 characters ("Invalid session"
// otherwise, the old entry untouched), "delete" removes the entry (also when there is none);
// any other method is not implemented. A store that cannot be used answers
// "Secure storage unavailable". Keeps no state between calls.
class AccountVaultHandler
{
public:
    explicit AccountVaultHandler(QString credentialName = defaultCredentialName);

    QCoro::Task<QVariant> handle(QString method, QVariant argument) const;

    // Serves the channel's calls from its host end until the end's handler is replaced.
    void install(MethodChannel::End &host) const;

    static inline const QString defaultCredentialName = QStringLiteral("VELTRIDGE.Download.Account.Session.v1");

private:
    QCoro::Task<QVariant> read() const;
    QCoro::Task<QVariant> write(const QVariant &argument) const;
    QCoro::Task<QVariant> remove() const;

    QString m_credentialName;
};
