#include "engine/download_errors.h"

#include "links/link_user_info.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <cstring>
#include <utility>

QString errorKeyOf(FailureKind kind)
{
    switch (kind) {
    case FailureKind::network:
        return QStringLiteral("errorNetwork");
    case FailureKind::tls:
        return QStringLiteral("errorTls");
    case FailureKind::fileAccess:
        return QStringLiteral("errorFileAccess");
    case FailureKind::diskFull:
        return QStringLiteral("errorDiskFull");
    case FailureKind::checksum:
        return QStringLiteral("errorChecksum");
    case FailureKind::noSource:
        return QStringLiteral("errorNoSource");
    case FailureKind::unsupported:
        return QStringLiteral("errorUnsupported");
    case FailureKind::server:
        return QStringLiteral("errorServer");
    case FailureKind::unknown:
        break;
    }
    return QStringLiteral("errorUnknown");
}

static bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char *word) { return text.contains(QLatin1String(word)); });
}

FailureKind kindFromWords(const QString &message)
{
    const QString text = message.toLower();
    if (containsAny(text, {"certificate", "cert verify", "ssl peer"}))
        return FailureKind::tls;
    // The stream engine says "SHA-256 mismatch"; the other engines' words keep their keys.
    if (containsAny(text, {"checksum", "hash mismatch", "sha-256 mismatch"}))
        return FailureKind::checksum;
    if (containsAny(text, {"no available", "no sources"}))
        return FailureKind::noSource;
    if (containsAny(text, {"not supported", "not installed"}))
        return FailureKind::unsupported;
    if (containsAny(text, {"server", "http 4", "http 5"}))
        return FailureKind::server;
    return FailureKind::unknown;
}

DownloadError::DownloadError(QString message, QString text, std::optional<FailureKind> kind)
    : m_message(std::move(message)), m_text(std::move(text)), m_kind(kind), m_what(m_text.toUtf8())
{
}

NetworkError::NetworkError(const QString &message) : DownloadError(message, message, FailureKind::network) {}

TlsError::TlsError(const QString &message) : DownloadError(message, message, FailureKind::tls) {}

static QString fileSystemText(const QString &message, const QString &path, std::optional<int> code)
{
    QString text = message;
    if (!path.isEmpty())
        text += QStringLiteral(", path = '%1'").arg(path);
    if (code)
        text += QStringLiteral(" (OS error: %1, errno = %2)").arg(QString::fromLocal8Bit(std::strerror(*code))).arg(*code);
    return text;
}

static FailureKind fileSystemKind(std::optional<int> code)
{
    return code == ENOSPC ? FailureKind::diskFull : FailureKind::fileAccess;
}

FileSystemError::FileSystemError(const QString &message, const QString &path, std::optional<int> osErrorCode)
    : DownloadError(message, fileSystemText(message, path, osErrorCode), fileSystemKind(osErrorCode)), m_path(path),
      m_osErrorCode(osErrorCode)
{
}

FileSystemError FileSystemError::fromErrno(const QString &message, const QString &path)
{
    const int code = errno;
    return FileSystemError(message, path, code != 0 ? std::optional<int>(code) : std::nullopt);
}

// The text form may be shown or kept; a password in the link never is.
HttpError::HttpError(int status, const QString &url, const QString &reason)
    : DownloadError(QStringLiteral("HTTP %1").arg(status),
                    QStringLiteral("HTTP %1, url = %2").arg(status).arg(LinkRouter::redacted(url)), FailureKind::server),
      m_status(status), m_url(url)
{
    // A reason phrase is the server's own text: one short line of it at most.
    const QString phrase = reason.simplified().left(80);
    if (!phrase.isEmpty())
        setDetail(QStringLiteral("HTTP %1 %2").arg(status).arg(phrase));
}

HttpError::HttpError(const QString &message, const QString &url)
    : DownloadError(message, QStringLiteral("%1, url = %2").arg(message, LinkRouter::redacted(url))), m_url(url)
{
}

FormatError::FormatError(const QString &message) : DownloadError(message, message) {}

StateError::StateError(const QString &message, std::optional<FailureKind> kind) : DownloadError(message, message, kind) {}

StateError::StateError(const QString &message, FailureKind kind, const QString &detail)
    : DownloadError(message, message, kind)
{
    setDetail(detail);
}

ChecksumMismatch::ChecksumMismatch(const QString &message, QString expected, QString actual)
    : StateError(message, FailureKind::checksum), m_expected(std::move(expected)), m_actual(std::move(actual))
{
}

ResumeRefused::ResumeRefused(const QString &message, std::optional<FailureKind> kind) : StateError(message, kind) {}

DownloadPaused::DownloadPaused() : DownloadError(QString(), QString()) {}
