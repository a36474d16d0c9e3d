#include "curl_failure.h"

#include "engine/download_errors.h"
#include "ftp_link.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace {

// Could not resolve proxy or host, could not connect, timed out, send or receive failed.
constexpr std::array networkCodes{5, 6, 7, 28, 55, 56};
// TLS connect error, peer certificate not trusted, issuer check, pinned key mismatch,
// certificate status invalid.
constexpr std::array tlsCodes{35, 60, 83, 90, 91};

// curl's exit codes for the server's own refusals.
constexpr int folderRefused = 9;       // CWD into a folder of the path refused
constexpr int retrieveRefused = 19;    // RETR answered with an error
constexpr int tlsNotOffered = 64;      // --ssl-reqd, and the server refused AUTH TLS
constexpr int loginDenied = 67;        // USER or PASS refused
constexpr int remoteFileMissing = 78;  // SIZE or RETR: no such file
constexpr int tlsHandshakeFailed = 35; // also what a server that speaks plain FTP first gives

bool isOneOf(int code, const auto &codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool hasScheme(const QUrl &url, const char *scheme)
{
    return url.scheme().compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0;
}

// The FTP reply code curl quotes ("Access denied: 530"), when it quotes one.
QString replyCode(const QString &text)
{
    static const QRegularExpression code(QStringLiteral(R"(\b([45]\d\d)\b)"));
    return code.match(text).captured(1);
}

// The folder part of the link's path, which the server would not enter.
QString folderOf(const QUrl &url)
{
    const QString path = FtpLink::remotePath(url);
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A TLS client that gets a plain FTP greeting ("220 ...") reads it as a record of an unknown
// version: the server does not speak TLS from the first byte.
bool plainGreetingSeen(const QString &text)
{
    return text.contains(QLatin1String("wrong version number"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("packet length too long"), Qt::CaseInsensitive);
}

// The server's refusal in our words, or none when curl's own words are the best there are.
std::optional<QString> refusalDetail(int code, const QString &text, const QUrl &url)
{
    switch (code) {
    case loginDenied: {
        const QString reply = replyCode(text);
        return QStringLiteral("FTP server: the login was refused%1").arg(reply.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reply));
    }
    case remoteFileMissing:
        return QStringLiteral("No such file on the server: %1").arg(FtpLink::remotePath(url));
    case folderRefused:
        return QStringLiteral("No such folder on the server, or it may not be entered: %1").arg(folderOf(url));
    case retrieveRefused:
        return QStringLiteral("FTP server: the file cannot be sent: %1").arg(FtpLink::remotePath(url));
    case tlsNotOffered:
        return QStringLiteral("The server does not offer TLS (%1://)").arg(url.scheme().toLower());
    default:
        return std::nullopt;
    }
}

} // namespace

std::exception_ptr curlFailure(std::optional<int> exitCode, const QString &errorText, const QUrl &url)
{
    const QString text = errorText.trimmed();
    const QString message = text.isEmpty() ? curlSilentFailureMessage : text;
    if (!exitCode)
        return std::make_exception_ptr(StateError(message));
    if (*exitCode == tlsHandshakeFailed && hasScheme(url, "ftps") && plainGreetingSeen(text)) {
        return std::make_exception_ptr(StateError(
            message, FailureKind::server,
            QStringLiteral("The server does not speak TLS from the first byte (ftps://); it may take ftpes://")));
    }
    if (isOneOf(*exitCode, networkCodes))
        return std::make_exception_ptr(NetworkError(message));
    if (isOneOf(*exitCode, tlsCodes))
        return std::make_exception_ptr(TlsError(message));
    if (const std::optional<QString> detail = refusalDetail(*exitCode, text, url))
        return std::make_exception_ptr(StateError(message, FailureKind::server, *detail));
    return std::make_exception_ptr(StateError(message));
}
