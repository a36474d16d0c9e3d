#include "sftp_location.h"

#include "engine/download_errors.h"
#include "links/link_router.h"

#include <QUrl>

SftpLocation SftpLocation::parse(const QString &source)
{
    const QUrl url(source);
    if (!url.isValid() || url.scheme().compare(QLatin1String("sftp"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty() || url.path().isEmpty())
        throw FormatError(QStringLiteral("Invalid SFTP URL."));
    // A password, also one hidden behind a percent-encoded colon, never travels in a link.
    // Taken from the text, so that an empty password after a colon still counts.
    const QString userInfo = LinkRouter::decodedUserInfo(source);
    if (userInfo.isEmpty() || userInfo.contains(QLatin1Char(':')) || !url.password().isEmpty())
        throw FormatError(QStringLiteral("Use sftp://username@host/path without a password in the URL."));
    SftpLocation location;
    location.host = url.host();
    location.port = url.port(22);
    location.userName = url.userName(QUrl::FullyDecoded);
    location.path = url.path(QUrl::FullyDecoded);
    return location;
}
