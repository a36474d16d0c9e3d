#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <variant>

// Where the account service is and how requests to it are bounded.
struct AccountServiceSettings
{
    // An https origin, optionally with a path under which the service's paths lie.
    QUrl baseUrl;
    // The whole exchange of one request (connecting, sending, receiving) must end within it.
    std::chrono::milliseconds timeLimit{std::chrono::seconds(12)};
    // Absent: the system's trust store. Tests trust their own authority; a certificate that
    // the configuration does not trust always fails the request.
    std::optional<QSslConfiguration> tls;
};

// The service address the user chose, kept in "account-service.json" in the
// application-support folder, apart from the preferences that light sync carries to other
// devices. Without that file the build's own address applies.
namespace AccountServiceAddress {

// The address this build was made with.
QUrl buildDefault();

// An address as typed: an absolute https URL with a host, no user information, no query and
// no fragment. Otherwise a short English sentence that says what is wrong.
std::variant<QUrl, QString> parse(const QString &text);

// The chosen address from the folder's file, or the build's address when there is no file or
// it does not hold a valid https address.
QUrl load(const QString &folder);

// Stores an address that parse() accepted, durably (the old file or the new one, never a
// part). Throws FileSystemError.
void save(const QString &folder, const QUrl &address);

// Removes the choice, so that the build's address applies again. Throws FileSystemError.
void reset(const QString &folder);

inline const QString fileName = QStringLiteral("account-service.json");

} // namespace AccountServiceAddress
