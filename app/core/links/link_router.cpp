#include "links/link_router.h"
#include "engine/download_errors.h"
#include "links/suggested_name.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

namespace {

const QString thunderPrefix = QStringLiteral("thunder://");

QByteArray decodeBase64Strictly(QString text)
{
    text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (text.size() % 4 != 0)
        text += QLatin1Char('=');
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 would quietly turn non-Latin characters into '?', which is not Base64 either.
    const bool latin = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (!decoded || !latin)
        throw FormatError(QStringLiteral("Invalid Base64 in thunder:// link"));
    return *decoded;
}

QString decodeUtf8Strictly(const QByteArray &bytes)
{
    // A byte-order mark is text like any other here: the wrapper must begin with "AA" itself.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("Invalid UTF-8 in thunder:// link"));
    return text;
}

bool isAllowedThunderTarget(const QString &target)
{
    // ED2K links keep '|'-separated fields where a host would be; QUrl's host check refuses
    // them although they are links of a scheme we handle.
    if (target.startsWith(QLatin1String("ed2k://"), Qt::CaseInsensitive))
        return true;
    static const QStringList allowed{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
                                     QStringLiteral("ed2k")};
    const QUrl url(target);
    return url.isValid() && allowed.contains(url.scheme().toLower());
}

QString unwrapThunder(const QString &link)
{
    const QString inner = decodeUtf8Strictly(decodeBase64Strictly(link.mid(thunderPrefix.size())));
    if (!inner.startsWith(QLatin1String("AA")) || !inner.endsWith(QLatin1String("ZZ")) || inner.size() < 4)
        throw FormatError(QStringLiteral("Invalid thunder:// wrapper"));
    const QString target = inner.mid(2, inner.size() - 4);
    if (!isAllowedThunderTarget(target))
        throw FormatError(QStringLiteral("Unsupported thunder:// target"));
    return target;
}

bool looksLikeLocalPath(const QString &text)
{
    static const QRegularExpression drive(QStringLiteral(R"(^[A-Za-z]:[\\/])"));
    static const QRegularExpression unc(QStringLiteral(R"(^\\\\[^\\/]+[\\/][^\\/]+[\\/])"));
    return text.startsWith(QLatin1Char('/')) || drive.match(text).hasMatch() || unc.match(text).hasMatch();
}


// Schemes are case-insensitive, but the peer-to-peer engines and the routing below read the
// prefixes of magnet and ED2K links as written: those two are put into lower case.
QString withLowerCasePeerScheme(QString link)
{
    for (const QLatin1String prefix : {QLatin1String("magnet:"), QLatin1String("ed2k://")}) {
        if (link.startsWith(prefix, Qt::CaseInsensitive))
            link.replace(0, prefix.size(), prefix);
    }
    return link;
}

} // namespace

QString LinkRouter::normalizeSource(const QString &text)
{
    QString normalized = text.trimmed();
    normalized.replace(QChar(0xFF1A), QLatin1Char(':'));
    if (normalized.startsWith(thunderPrefix, Qt::CaseInsensitive))
        normalized = unwrapThunder(normalized);
    return withLowerCasePeerScheme(normalized);
}

namespace {

Protocol protocolOf(const QString &source)
{
    if (source.startsWith(QLatin1String("magnet:")))
        return Protocol::bittorrent;
    if (source.startsWith(QLatin1String("ed2k://")))
        return Protocol::ed2k;
    if (looksLikeLocalPath(source) && source.toLower().endsWith(QLatin1String(".torrent")))
        return Protocol::bittorrent;

    // An empty text parses as a reference without a scheme.
    const QUrl url(source);
    if (!source.isEmpty() && !url.isValid())
        throw FormatError(QStringLiteral("Invalid source"));
    // Magnet and ED2K links were taken above in their only forms ("magnet:?", "ed2k://").
    const std::optional<Protocol> protocol = protocolOfScheme(url.scheme());
    if (!protocol || *protocol == Protocol::bittorrent || *protocol == Protocol::ed2k)
        throw FormatError(QStringLiteral("Unsupported source scheme"));
    if (*protocol != Protocol::http)
        return *protocol;

    // A plain HTTP(S) link may name what another engine reads.
    const QString path = url.path(QUrl::FullyEncoded).toLower();
    if (path.endsWith(QLatin1String(".torrent")))
        return Protocol::bittorrent;
    if (path.endsWith(QLatin1String(".m3u8")))
        return Protocol::hls;
    if (path.endsWith(QLatin1String(".meta4")) || path.endsWith(QLatin1String(".metalink")))
        return Protocol::metalink;
    return Protocol::http;
}

} // namespace

LinkRoute LinkRouter::route(const QString &text)
{
    const QString source = normalizeSource(text);
    LinkRoute route;
    route.protocol = protocolOf(source);
    route.link = source;
    if (route.traits().password != LinkPassword::kept) {
        SeparatedPassword separated = separatePassword(source);
        route.link = std::move(separated.link);
        route.password = std::move(separated.password);
    }
    route.suggestedName = suggestedNameOf(source, route.protocol);
    return route;
}
