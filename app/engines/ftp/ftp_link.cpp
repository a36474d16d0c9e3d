#include "ftp_link.h"

#include "curl_command.h"
#include "engine/download_errors.h"

namespace {

const QString hiddenPassword = QStringLiteral("***");

// curl reads ";type=" in an FTP path as a transfer type, and "d" as "list the folder".
bool asksForListing(const QUrl &url)
{
    const QString path = url.path(QUrl::FullyEncoded);
    const qsizetype type = path.indexOf(QLatin1String(";type="));
    return type >= 0 && path.mid(type + 6, 1).compare(QLatin1String("d"), Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<FtpLogin> FtpLogin::fromUrl(const QUrl &url)
{
    const QByteArray encoded = url.userInfo(QUrl::FullyEncoded).toUtf8();
    if (encoded.isEmpty())
        return std::nullopt;
    // The first colon parts name and password; one inside either is percent-encoded.
    const qsizetype colon = encoded.indexOf(':');
    if (colon < 0)
        return FtpLogin{QUrl::fromPercentEncoding(encoded), std::nullopt};
    return FtpLogin{QUrl::fromPercentEncoding(encoded.left(colon)), QUrl::fromPercentEncoding(encoded.mid(colon + 1))};
}

QUrl FtpLink::parse(const QString &source)
{
    const QUrl url(source);
    if (!url.isValid())
        throw FormatError(QStringLiteral("Invalid URL: %1").arg(shown(source)));
    if (!CurlCommand::isFtpScheme(url))
        throw StateError(unsupportedSchemeMessage);
    if (namesFolder(url))
        throw StateError(folderMessage, FailureKind::server);
    return url;
}

bool FtpLink::namesFolder(const QUrl &url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')))
        return true;
    const QString last = path.section(QLatin1Char('/'), -1);
    return last == QLatin1String(".") || last == QLatin1String("..") || asksForListing(url);
}

QUrl FtpLink::asFolder(const QUrl &url)
{
    QUrl folder = url;
    folder.setPath(url.path(QUrl::FullyEncoded) + QLatin1Char('/'), QUrl::TolerantMode);
    return folder;
}

int FtpLink::port(const QUrl &url)
{
    const bool implicitTls = url.scheme().compare(QLatin1String("ftps"), Qt::CaseInsensitive) == 0;
    return url.port(implicitTls ? 990 : 21);
}

QString FtpLink::remotePath(const QUrl &url)
{
    return url.path(QUrl::FullyDecoded);
}

QString FtpLink::shown(const QString &source)
{
    QUrl url(source);
    if (url.isValid()) {
        if (!url.password().isEmpty())
            url.setPassword(hiddenPassword);
        return url.toString();
    }
    const qsizetype authority = source.indexOf(QLatin1String("://"));
    const qsizetype at = source.lastIndexOf(QLatin1Char('@'));
    if (authority < 0 || at < authority)
        return source;
    return source.left(authority + 3) + hiddenPassword + source.mid(at);
}
