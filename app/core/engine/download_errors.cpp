#include "engine/download_errors.h"

#include "links/link_user_info.h"

#include <cerrno>
#include <cstring>
#include <utility>

DownloadError::DownloadError(QString message, QString text)
    : m_message(std::move(message)), m_text(std::move(text)), m_what(m_text.toUtf8())
{
}

NetworkError::NetworkError(const QString &message) : DownloadError(message, message) {}

TlsError::TlsError(const QString &message) : DownloadError(message, message) {}

static QString fileSystemText(const QString &message, const QString &path, std::optional<int> code)
{
    QString text = message;
    if (!path.isEmpty())
        text += QStringLiteral(", path = '%1'").arg(path);
    if (code)
        text += QStringLiteral(" (OS error: %1, errno = %2)").arg(QString::fromLocal8Bit(std::strerror(*code))).arg(*code);
    return text;
}

FileSystemError::FileSystemError(const QString &message, const QString &path, std::optional<int> osErrorCode)
    : DownloadError(message, fileSystemText(message, path, osErrorCode)), m_path(path), m_osErrorCode(osErrorCode)
{
}

FileSystemError FileSystemError::fromErrno(const QString &message, const QString &path)
{
    const int code = errno;
    return FileSystemError(message, path, code != 0 ? std::optional<int>(code) : std::nullopt);
}

// The text form may be shown or kept; a password in the link never is.
HttpError::HttpError(int status, const QString &url)
    : DownloadError(QStringLiteral("HTTP %1").arg(status),
                    QStringLiteral("HTTP %1, url = %2").arg(status).arg(LinkRouter::redacted(url))),
      m_status(status), m_url(url)
{
}

HttpError::HttpError(const QString &message, const QString &url)
    : DownloadError(message, QStringLiteral("%1, url = %2").arg(message, LinkRouter::redacted(url))), m_url(url)
{
}

FormatError::FormatError(const QString &message) : DownloadError(message, message) {}

StateError::StateError(const QString &message) : DownloadError(message, message) {}

ChecksumMismatch::ChecksumMismatch(const QString &message, QString expected, QString actual)
    : StateError(message), m_expected(std::move(expected)), m_actual(std::move(actual))
{
}

ResumeRefused::ResumeRefused(const QString &message) : StateError(message) {}

DownloadPaused::DownloadPaused() : DownloadError(QString(), QString()) {}
