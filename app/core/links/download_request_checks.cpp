#include "links/download_request_checks.h"

#include "engine/download_errors.h"
#include "files/side_files.h"
#include "links/suggested_name.h"

#include <QRegularExpression>

#include <QUrl>

#include <algorithm>

TypedLink::TypedLink(const QString &text) : m_text(text)
{
    try {
        m_route = LinkRouter::route(text);
    } catch (const DownloadError &error) {
        m_problem = isLinkText(text) ? QStringLiteral(QT_TRID_NOOP("errorUnsupported"))
                                     : QStringLiteral(QT_TRID_NOOP("missingLink"));
        m_refusal = error.message();
        return;
    }
    // An SFTP link must name the user and must not carry a password (its hint says both).
    const ProtocolTraits &traits = m_route->traits();
    const bool namesNoUser = traits.needsUserName && LinkRouter::decodedUserInfo(m_route->link).isEmpty();
    const bool carriesRefusedPassword = traits.password == LinkPassword::refused && m_route->password;
    if (namesNoUser || carriesRefusedPassword)
        m_problem = QStringLiteral(QT_TRID_NOOP("sftpUrlHint"));
}

QString suggestedFileName(const QString &link)
{
    try {
        return LinkRouter::route(link).suggestedName;
    } catch (const DownloadError &) {
    }
    // While a link is being typed it is often none yet; its last segment still names the file.
    try {
        return suggestedNameOf(LinkRouter::normalizeSource(link), Protocol::http);
    } catch (const DownloadError &) {
        return QStringLiteral("download");
    }
}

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
    if (request.link.text().trimmed().isEmpty() || !request.folder)
        return QStringLiteral(QT_TRID_NOOP("missingLink"));
    if (request.link.problem())
        return request.link.problem();
    if (!isValidFileName(request.fileName.trimmed()))
        return QStringLiteral(QT_TRID_NOOP("invalidFilename"));
    static const QRegularExpression sha256(QStringLiteral("^[a-fA-F0-9]{64}$"));
    const QString checksum = request.checksum.trimmed();
    if (!checksum.isEmpty() && !sha256.match(checksum).hasMatch())
        return QStringLiteral(QT_TRID_NOOP("invalidSha"));
    if (request.startAt.trimmed().isEmpty())
        return std::nullopt;
    const auto start = parseStartTime(request.startAt);
    if (!start || *start <= now)
        return QStringLiteral(QT_TRID_NOOP("invalidTime"));
    return std::nullopt;
}

