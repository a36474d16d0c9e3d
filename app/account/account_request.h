#pragma once

#include "account_service.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The paths of the account service, the only ones a request may name.
namespace AccountPaths {
inline const QString login = QStringLiteral("/api/account/login");
inline const QString loginCode = QStringLiteral("/api/account/login/mfa");
inline const QString logout = QStringLiteral("/api/account/logout");
inline const QString profile = QStringLiteral("/api/account/player-center/profile");
inline const QString sync = QStringLiteral("/api/account/download/sync");
inline const QString webTicket = QStringLiteral("/api/account/browser/web-sso/ticket");

bool isKnown(const QString &path);
} // namespace AccountPaths

// Limits of one exchange with the service.
namespace AccountLimits {
inline constexpr qsizetype maxRequestBytes = 65536;
inline constexpr qsizetype maxResponseBytes = 524288;
} // namespace AccountLimits

// One exchange with the account service on a client of its own, closed at the end: GET when
// `data` is none, else POST of `data` as UTF-8 JSON; `token` goes as a bearer token when
// given. Redirects are not followed. Returns the response object when the status is 2xx and
// its "ok" is not false. Throws AccountFailure: "syncInvalid" for a body over 64 KiB (nothing
// sent), the service's error mapped to its key, and "accountUnavailable" ("syncUnavailable" on
// the sync path, for an unknown service error) for everything else: no connection, an
// untrusted certificate, the time limit, a response over 512 KiB, text that is not strict
// UTF-8 or not a JSON object.
QCoro::Task<QJsonObject> sendAccountRequest(AccountServiceSettings settings, QString path, std::optional<QString> token,
                                           std::optional<QJsonObject> data);

// The failure key of a refused answer on `path`: the service's error code mapped, or the
// path's generic key.
QString accountFailureCode(const QString &path, const QJsonValue &serviceError);

// The service's base URL followed by `path` (one slash between them).
QUrl accountServiceUrl(const QUrl &base, const QString &path);
