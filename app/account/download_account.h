#pragma once

#include "account_service.h"
#include "account_vault.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

// The user's account at the account service: signing in (user name and password, then an
// optional one-time code), the session token kept in the vault, the profile the account panel
// shows, signing out and the link to the account's web pages. Its request() is the only way
// the application talks to the service.
//
// A change notifier: changed() fires after every change of its state, and twice per operation
// (when busy is set and when it is cleared). The operations do not lock against each other;
// the panel disables its controls while busy. The account must outlive every operation it
// starts.
class DownloadAccount : public QObject
{
    Q_OBJECT

public:
    DownloadAccount(MethodChannel::End &vaultChannel, AccountServiceSettings service, QObject *parent = nullptr);

    const std::optional<QString> &sessionToken() const { return m_sessionToken; }
    const std::optional<QString> &username() const { return m_username; }
    const std::optional<QString> &maskedEmail() const { return m_maskedEmail; }
    const std::optional<QString> &challengeId() const { return m_challengeId; }
    // The failure key of the last signIn, completeSignIn, restore or signOut.
    const std::optional<QString> &error() const { return m_error; }
    bool busy() const { return m_busy; }
    // Signed in: a token and a profile.
    bool signedIn() const { return m_sessionToken && m_username; }
    const AccountServiceSettings &service() const { return m_service; }

    // Abandons the second sign-in step (no request, no notification).
    void abandonChallenge() { m_challengeId.reset(); }

    // Moves to another account service. Only while signed out and idle, so that no session
    // of one service is ever sent to another; false (nothing changed) otherwise.
    bool setServiceAddress(const QUrl &baseUrl);

    // One exchange with the service (see sendAccountRequest). A path outside the service's
    // six, or an authenticated request without a token, fails as "accountExpired" without any
    // traffic. Throws AccountFailure.
    QCoro::Task<QJsonObject> request(QString path, bool authenticated = true, std::optional<QJsonObject> data = {});

    // These record an AccountFailure in error() instead of throwing it.
    QCoro::Task<> signIn(QString username, QString password);
    QCoro::Task<> completeSignIn(QString code);
    // Turns the stored token into a session. Lets a failure to delete an expired token escape.
    QCoro::Task<> restore();
    // Lets a failure to delete the stored token escape, the session kept in memory.
    QCoro::Task<> signOut();

    // The single-sign-on link to the account's web pages in the language of `languageCode`.
    // Throws AccountFailure.
    QCoro::Task<QString> managementUrl(QString languageCode);

signals:
    void changed();

private:
    // Takes a login answer's token: fetches the profile, stores the token, ends the code step.
    QCoro::Task<> _accept(QJsonObject response);
    QCoro::Task<> _profile();
    void setBusy(bool busy);
    void forgetSession();

    DeviceAccountVault m_vault;
    AccountServiceSettings m_service;
    std::optional<QString> m_sessionToken;
    std::optional<QString> m_username;
    std::optional<QString> m_maskedEmail;
    std::optional<QString> m_challengeId;
    std::optional<QString> m_error;
    bool m_busy = false;
};
