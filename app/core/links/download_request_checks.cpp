#include "links/download_request_checks.h"

#include "files/side_files.h"
#include "engine/protocol_ids.h"

#include "engine/download_errors.h"
#include "links/link_router.h"

#include <QRegularExpression>

#include <algorithm>
#include <QUrl>

namespace {

std::optional<QString> linkProblem(const QString &link)
{
    if (!isLinkText(link))
        return QStringLiteral("missingLink");
    try {
        const QString source = LinkRouter::normalizeSource(link);
        if (LinkRouter::protocolOf(source) != ProtocolId::sftp)
            return std::nullopt;
        // An SFTP link must name the user and must not carry a password.
        const QString userInfo = LinkRouter::decodedUserInfo(source);
        if (userInfo.isEmpty() || userInfo.contains(QLatin1Char(':')))
            return QStringLiteral("sftpUrlHint");
        return std::nullopt;
    } catch (const DownloadError &) {
        return QStringLiteral("errorUnsupported");
    }
}

std::optional<QString> protocolOf(const QString &source)
{
    try {
        return LinkRouter::protocolOf(source);
    } catch (const DownloadError &) {
        return std::nullopt;
    }
}

} // namespace

bool isLinkText(const QString &text)
{
    QString source;
    try {
        source = LinkRouter::normalizeSource(text);
    } catch (const DownloadError &) {
        return true; // a thunder link: its scheme was given, its content is the router's concern
    }
    if (source.isEmpty())
        return false;
    if (source.startsWith(QLatin1Char('/')) || source.startsWith(QLatin1Char('\\')))
        return true;
    const QUrl url(source);
    return !url.isValid() || !url.scheme().isEmpty();
}

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

bool isValidFileName(const QString &trimmedName)
{
    // A NUL would cut the name short on its way to the file system, so the file written would
    // not be the one checked; no control character belongs in a file name anyway.
    return !trimmedName.isEmpty() && trimmedName != QLatin1String(".") && trimmedName != QLatin1String("..") &&
           !trimmedName.contains(QLatin1Char('/')) && !trimmedName.contains(QLatin1Char('\\')) &&
           !hasControlCharacter(trimmedName) && !SideFile::isSideFileName(trimmedName);
}

std::optional<Timestamp> parseStartTime(const QString &text)
{
    QString iso = text.trimmed();
    const qsizetype space = iso.indexOf(QLatin1Char(' '));
    if (space >= 0)
        iso[space] = QLatin1Char('T');
    return parseTimestamp(iso);
}

std::optional<QString> firstRequestProblem(const DownloadRequest &request, Timestamp now)
{
    if (request.link.trimmed().isEmpty() || !request.folder)
        return QStringLiteral("missingLink");
    if (auto problem = linkProblem(request.link))
        return problem;
    if (!isValidFileName(request.fileName.trimmed()))
        return QStringLiteral("invalidFilename");
    static const QRegularExpression sha256(QStringLiteral("^[a-fA-F0-9]{64}$"));
    const QString checksum = request.checksum.trimmed();
    if (!checksum.isEmpty() && !sha256.match(checksum).hasMatch())
        return QStringLiteral("invalidSha");
    if (request.startAt.trimmed().isEmpty())
        return std::nullopt;
    const auto start = parseStartTime(request.startAt);
    if (!start || *start <= now)
        return QStringLiteral("invalidTime");
    return std::nullopt;
}

namespace {

// Control characters a link may carry encoded ("%00", "%0A") become visible, harmless ones.
QString withVisibleControls(QString name)
{
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('_');
    }
    return name;
}

// An ED2K file link carries the file's name in its third field ("ed2k://|file|NAME|SIZE|HASH|/");
// its URL path is only the closing "/".
std::optional<QString> ed2kFileName(const QString &source)
{
    if (!source.startsWith(QLatin1String("ed2k://|file|"), Qt::CaseInsensitive))
        return std::nullopt;
    const QStringList fields = source.split(QLatin1Char('|'));
    if (fields.size() < 5)
        return std::nullopt;
    return QUrl::fromPercentEncoding(fields[2].toUtf8());
}

// A magnet's "dn=" (display name), else its first exact topic's hash, so that two magnets in
// one folder get different names. Path separators in a display name become "_".
std::optional<QString> magnetName(const QString &source)
{
    if (!source.startsWith(QLatin1String("magnet:?")))
        return std::nullopt;
    QString hash;
    for (const QString &pair : source.mid(8).split(QLatin1Char('&'))) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const QString key = pair.left(equals).toLower();
        QString value = pair.mid(equals + 1);
        if (key == QLatin1String("dn")) {
            value.replace(QLatin1Char('+'), QLatin1Char(' '));
            QString name = QUrl::fromPercentEncoding(value.toUtf8()).trimmed();
            name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
            if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String(".."))
                return name;
        } else if (key == QLatin1String("xt") && hash.isEmpty()) {
            hash = value.mid(value.lastIndexOf(QLatin1Char(':')) + 1);
        }
    }
    if (hash.isEmpty() || hash.contains(QLatin1Char('%')))
        return std::nullopt;
    return hash.toLower();
}

} // namespace

QString suggestedFileName(const QString &link)
{
    QString source;
    try {
        source = LinkRouter::normalizeSource(link);
    } catch (const DownloadError &) {
        return QStringLiteral("download");
    }
    if (const std::optional<QString> name = ed2kFileName(source))
        return withVisibleControls(*name);
    if (source.startsWith(QLatin1String("magnet:")))
        return withVisibleControls(magnetName(source).value_or(QStringLiteral("download")));
    const QUrl url(source);
    const QString path = url.path(QUrl::FullyEncoded);
    if (!url.isValid() || path.isEmpty())
        return QStringLiteral("download");
    const QString lastSegment = path.split(QLatin1Char('/')).constLast();
    if (lastSegment.isEmpty())
        return QStringLiteral("download");
    QString name = withVisibleControls(QUrl::fromPercentEncoding(lastSegment.toUtf8()));
    // A stream is saved as the MPEG-TS its segments make, not under the playlist's name.
    static const QString playlistSuffix = QStringLiteral(".m3u8");
    const std::optional<QString> protocol = protocolOf(source);
    if (protocol == ProtocolId::hls && name.endsWith(playlistSuffix, Qt::CaseInsensitive))
        name = name.chopped(playlistSuffix.size()) + QStringLiteral(".ts");
    // What a torrent holds is not the .torrent file; until its own name is known, the name of
    // the .torrent file without that ending stands for it.
    static const QString torrentSuffix = QStringLiteral(".torrent");
    if (protocol == ProtocolId::bittorrent && name.endsWith(torrentSuffix, Qt::CaseInsensitive) &&
        name.size() > torrentSuffix.size())
        name.chop(torrentSuffix.size());
    return name;
}
