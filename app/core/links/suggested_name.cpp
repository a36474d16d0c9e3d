#include "links/suggested_name.h"

#include <QUrl>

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

QString suggestedNameOf(const QString &source, Protocol protocol)
{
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
    if (protocol == Protocol::hls && name.endsWith(playlistSuffix, Qt::CaseInsensitive))
        name = name.chopped(playlistSuffix.size()) + QStringLiteral(".ts");
    // What a torrent holds is not the .torrent file; until its own name is known, the name of
    // the .torrent file without that ending stands for it.
    static const QString torrentSuffix = QStringLiteral(".torrent");
    if (protocol == Protocol::bittorrent && name.endsWith(torrentSuffix, Qt::CaseInsensitive) &&
        name.size() > torrentSuffix.size())
        name.chop(torrentSuffix.size());
    return name;
}
