#include "download_account.h"

#include "account_request.h"
#include "prefs/account_failure.h"
#include "session_token.h"

#include <QJsonValue>

namespace {

const QString unavailable = QStringLiteral("accountUnavailable");
const QString storageFailure = QStringLiteral("accountStorage");
const QString expired = QStringLiteral("accountExpired");

constexpr qsizetype minChallengeLength = 20;
constexpr qsizetype maxUsernameLength = 80;

QString languageSegment(const QString &languageCode)
{
    if (languageCode.startsWith(QLatin1String("zh")))
        return QStringLiteral("zh");
    if (languageCode == QLatin1String("ja"))
        return QStringLiteral("ja");
    return QStringLiteral("en");
}

// The exchange link must lead to the service's own exchange page over https.
bool isExchangeUrl(const QUrl &url, const QUrl &base)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
        && url.host().compare(base.host(), Qt::CaseInsensitive) == 0
        && url.path() == QLatin1String("/api/account/web-sso/exchange");
}

} // namespace

DownloadAccount::DownloadAccount(MethodChannel::End &vaultChannel, AccountServiceSettings service, QObject *parent)
    : QObject(parent), m_vault(vaultChannel), m_service(std::move(service))
{
}

bool DownloadAccount::setServiceAddress(const QUrl &baseUrl)
{
    if (m_busy || m_sessionToken || m_challengeId)
        return false;
    m_service.baseUrl = baseUrl;
    emit changed();
    return true;
}

void DownloadAccount::setBusy(bool busy)
{
    m_busy = busy;
    emit changed();
}

void DownloadAccount::forgetSession()
{
    m_sessionToken.reset();
    m_username.reset();
    m_maskedEmail.reset();
}

QCoro::Task<QJsonObject> DownloadAccount::request(QString path, bool authenticated, std::optional<QJsonObject> data)
{
    if (!AccountPaths::isKnown(path) || (authenticated && !m_sessionToken))
        throw AccountFailure(expired);
    const std::optional<QString> token = authenticated ? m_sessionToken : std::nullopt;
    QCoro::Task<QJsonObject> sending = sendAccountRequest(m_service, path, token, std::move(data));
    const QJsonObject response = co_await sending;
    co_return response;
}

QCoro::Task<> DownloadAccount::signIn(QString username, QString password)
{
    m_challengeId.reset();
    m_error.reset();
    setBusy(true);
    try {
        const QJsonObject body{{QStringLiteral("username"), username.trimmed()},
                               {QStringLiteral("password"), password},
                               {QStringLiteral("login_purpose"), QStringLiteral("WEB_ACCOUNT_2FA")}};
        QCoro::Task<QJsonObject> asking = request(AccountPaths::login, false, body);
        const QJsonObject response = co_await asking;
        if (response.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("mfa_required"))) {
            const QJsonValue challenge = response.value(QStringLiteral("challenge_id"));
            if (!challenge.isString() || challenge.toString().size() < minChallengeLength)
                throw AccountFailure(unavailable);
            m_challengeId = challenge.toString();
        } else {
            QCoro::Task<> accepting = _accept(response);
            co_await accepting;
        }
    } catch (const AccountFailure &failure) {
        m_error = failure.code();
    } catch (...) {
        m_error = storageFailure;
    }
    setBusy(false);
}

QCoro::Task<> DownloadAccount::completeSignIn(QString code)
{
    if (!m_challengeId)
        co_return;
    m_error.reset();
    setBusy(true);
    try {
        const QJsonObject body{{QStringLiteral("auth_challenge_id"), *m_challengeId},
                               {QStringLiteral("otp_code"), code.trimmed()}};
        QCoro::Task<QJsonObject> asking = request(AccountPaths::loginCode, false, body);
        const QJsonObject response = co_await asking;
        QCoro::Task<> accepting = _accept(response);
        co_await accepting;
    } catch (const AccountFailure &failure) {
        m_error = failure.code();
    } catch (...) {
        m_error = storageFailure;
    }
    setBusy(false);
}

QCoro::Task<> DownloadAccount::_accept(QJsonObject response)
{
    const QJsonValue token = response.value(QStringLiteral("session_token"));
    if (!token.isString() || !SessionToken::isValid(token.toString()))
        throw AccountFailure(unavailable);
    m_sessionToken = token.toString();
    try {
        QCoro::Task<> fetching = _profile();
        co_await fetching;
        QCoro::Task<> storing = m_vault.write(token.toString());
        co_await storing;
        m_challengeId.reset();
    } catch (...) {
        // A session that is not both known and stored is no session.
        forgetSession();
        throw;
    }
}

QCoro::Task<> DownloadAccount::_profile()
{
    QCoro::Task<QJsonObject> asking = request(AccountPaths::profile);
    const QJsonObject profile = co_await asking;
    const QJsonValue username = profile.value(QStringLiteral("username"));
    const QJsonValue email = profile.value(QStringLiteral("email"));
    if (!username.isString() || username.toString().isEmpty() || username.toString().size() > maxUsernameLength
        || !email.isString())
        throw AccountFailure(unavailable);
    m_username = username.toString();
    m_maskedEmail = SessionToken::maskEmail(email.toString());
}

QCoro::Task<> DownloadAccount::restore()
{
    setBusy(true);
    bool expiredSession = false;
    try {
        QCoro::Task<std::optional<QString>> reading = m_vault.read();
        m_sessionToken = co_await reading;
        if (m_sessionToken && !SessionToken::isValid(*m_sessionToken)) {
            // Not ours to use (another program's blob, or damage): it goes.
            QCoro::Task<> removing = m_vault.remove();
            co_await removing;
            m_sessionToken.reset();
        }
        if (m_sessionToken) {
            QCoro::Task<> fetching = _profile();
            co_await fetching;
        }
    } catch (const AccountFailure &failure) {
        // Other failures leave the token: the user stays signed in until a later attempt.
        m_error = failure.code();
        expiredSession = failure.code() == expired;
    } catch (...) {
        m_error = storageFailure;
        m_sessionToken.reset();
    }
    if (expiredSession) {
        m_sessionToken.reset();
        try {
            QCoro::Task<> removing = m_vault.remove();
            co_await removing;
        } catch (...) {
            setBusy(false);
            throw;
        }
    }
    setBusy(false);
}

QCoro::Task<> DownloadAccount::signOut()
{
    setBusy(true);
    try {
        QCoro::Task<> removing = m_vault.remove();
        co_await removing;
    } catch (...) {
        m_busy = false;
        m_error = storageFailure;
        emit changed();
        throw;
    }
    if (m_sessionToken) {
        try {
            QCoro::Task<QJsonObject> telling = request(AccountPaths::logout, true, QJsonObject());
            co_await telling;
        } catch (...) {
            // The session ends here whatever the service says.
        }
    }
    forgetSession();
    m_challengeId.reset();
    m_error.reset();
    setBusy(false);
}

QCoro::Task<QString> DownloadAccount::managementUrl(QString languageCode)
{
    const QJsonObject body{
        {QStringLiteral("target_path"), QStringLiteral("/") + languageSegment(languageCode) + QStringLiteral("/support/account/")}};
    QCoro::Task<QJsonObject> asking = request(AccountPaths::webTicket, true, body);
    const QJsonObject response = co_await asking;
    const QJsonValue link = response.value(QStringLiteral("exchange_url"));
    const QUrl url(link.toString(), QUrl::StrictMode);
    if (!link.isString() || !isExchangeUrl(url, m_service.baseUrl))
        throw AccountFailure(unavailable);
    co_return link.toString();
}
