#include "hls_playlist.h"

#include "engine/download_errors.h"
#include "http_url.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

struct Variant
{
    qint64 bandwidth = 0;
    QUrl url;
};

qint64 bandwidthOf(const QString &tag)
{
    // After the colon or a comma, so AVERAGE-BANDWIDTH never counts.
    static const QRegularExpression bandwidth(QStringLiteral("(?:^|[:,])BANDWIDTH=(\\d+)"));
    const auto match = bandwidth.match(tag);
    bool ok = false;
    const qint64 value = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
    return ok ? value : 0;
}

[[noreturn]] void invalidSegmentList()
{
    throw StateError(QStringLiteral("Invalid HLS segment list."));
}

qint64 nonNegativeNumber(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        invalidSegmentList();
    return value;
}

// "#EXT-X-BYTERANGE:<length>[@<offset>]". Without an offset the range follows the previous
// segment's range, which must be a range of the same resource.
HlsPlaylist::ByteRange byteRangeOf(const QString &tag, const QUrl &url, const QList<HlsPlaylist::Segment> &earlier)
{
    const QStringList parts = tag.mid(tag.indexOf(QLatin1Char(':')) + 1).split(QLatin1Char('@'));
    if (parts.size() > 2)
        invalidSegmentList();
    HlsPlaylist::ByteRange range;
    range.length = nonNegativeNumber(parts[0]);
    if (range.length == 0)
        invalidSegmentList();
    if (parts.size() == 2) {
        range.offset = nonNegativeNumber(parts[1]);
    } else {
        if (earlier.isEmpty() || !earlier.last().range || earlier.last().url != url)
            invalidSegmentList();
        range.offset = earlier.last().range->offset + earlier.last().range->length;
    }
    if (range.offset > std::numeric_limits<qint64>::max() - range.length)
        invalidSegmentList();
    return range;
}

} // namespace

QStringList HlsPlaylist::linesOf(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("HLS playlist is not valid UTF-8"));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

bool HlsPlaylist::isMaster(const QStringList &lines)
{
    return std::any_of(lines.cbegin(), lines.cend(),
                       [](const QString &line) { return line.startsWith(QLatin1String("#EXT-X-STREAM-INF")); });
}

QUrl HlsPlaylist::chooseVariant(const QStringList &lines, const QUrl &masterUrl)
{
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("#EXT-X-MEDIA:")) && line.contains(QLatin1String("TYPE=AUDIO")))
            throw StateError(QStringLiteral("HLS with a separate audio playlist is not supported."));
    }
    QList<Variant> variants;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith(QLatin1String("#EXT-X-STREAM-INF:")))
            continue;
        const QString next = lines[i + 1].trimmed();
        if (next.isEmpty() || next.startsWith(QLatin1Char('#')))
            continue;
        const QUrl url = masterUrl.resolved(QUrl(next));
        // An insecure rendition of a secure stream is never taken.
        if (HttpUrl::isHttps(url) || (HttpUrl::isHttp(url) && !HttpUrl::isHttps(masterUrl)))
            variants.append({bandwidthOf(lines[i]), url});
    }
    if (variants.isEmpty())
        throw StateError(QStringLiteral("No usable HLS variant."));
    std::stable_sort(variants.begin(), variants.end(),
                     [](const Variant &a, const Variant &b) { return a.bandwidth > b.bandwidth; });
    return variants.first().url;
}

void HlsPlaylist::checkMediaPlaylist(const QStringList &lines)
{
    const auto has = [&](auto predicate) { return std::any_of(lines.cbegin(), lines.cend(), predicate); };
    if (!has([](const QString &line) { return line.trimmed() == QLatin1String("#EXT-X-ENDLIST"); }))
        throw StateError(QStringLiteral("Only finite HLS playlists are supported."));
    if (has([](const QString &line) { return line.startsWith(QLatin1String("#EXT-X-MAP")); }))
        throw StateError(QStringLiteral("Fragmented MP4 HLS is not supported yet."));
    if (has([](const QString &line) {
            return line.startsWith(QLatin1String("#EXT-X-KEY:")) && !line.contains(QLatin1String("METHOD=NONE"));
        }))
        throw StateError(QStringLiteral("Encrypted or DRM HLS is not supported."));
}

QList<HlsPlaylist::Segment> HlsPlaylist::segmentsOf(const QStringList &lines, const QUrl &playlistUrl)
{
    QList<Segment> segments;
    std::optional<QString> pendingRange;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("#EXT-X-BYTERANGE:")))
            pendingRange = line.trimmed();
        // A line of blanks would resolve to the playlist itself; it names no segment.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QUrl url = playlistUrl.resolved(QUrl(line.trimmed()));
        if (HttpUrl::isHttps(playlistUrl) && !HttpUrl::isHttps(url))
            throw StateError(QStringLiteral("HTTPS HLS segment changed to an insecure source."));
        Segment segment{url, std::nullopt};
        if (pendingRange)
            segment.range = byteRangeOf(*std::exchange(pendingRange, std::nullopt), url, segments);
        segments.append(segment);
        if (segments.size() > maxSegments)
            break;
    }
    if (segments.isEmpty() || segments.size() > maxSegments)
        invalidSegmentList();
    return segments;
}
