#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

// The error kinds that engines end a failed run with. The controller classifies by kind
// first and then by words in text(), so text() always contains message() verbatim.
class DownloadError : public std::exception
{
public:
    const QString &message() const { return m_message; }
    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_what.constData(); }

protected:
    DownloadError(QString message, QString text);

private:
    QString m_message;
    QString m_text;
    QByteArray m_what;
};

// Socket-level failures: refused, reset or closed connections, name resolution.
class NetworkError : public DownloadError
{
public:
    explicit NetworkError(const QString &message);
};

class TlsError : public DownloadError
{
public:
    explicit TlsError(const QString &message);
};

// A failed file operation, with the operating system's error code when there is one.
class FileSystemError : public DownloadError
{
public:
    FileSystemError(const QString &message, const QString &path, std::optional<int> osErrorCode = std::nullopt);
    const QString &path() const { return m_path; }
    std::optional<int> osErrorCode() const { return m_osErrorCode; }

    // Builds the error for an operation that just failed and left its cause in errno.
    static FileSystemError fromErrno(const QString &message, const QString &path);

private:
    QString m_path;
    std::optional<int> m_osErrorCode;
};

// An HTTP status the engine does not accept ("HTTP 503") or a malformed exchange.
class HttpError : public DownloadError
{
public:
    HttpError(int status, const QString &url);
    HttpError(const QString &message, const QString &url);
    std::optional<int> status() const { return m_status; }
    const QString &url() const { return m_url; }

private:
    std::optional<int> m_status;
    QString m_url;
};

// An unusable input text: a link, a URL, a JSON document.
class FormatError : public DownloadError
{
public:
    explicit FormatError(const QString &message);
};

// An engine's or the controller's own refusal, with its fixed message.
class StateError : public DownloadError
{
public:
    explicit StateError(const QString &message);
};

// A finished file whose digest is not the expected one. It carries both digests (lower-case
// hexadecimal) so that the user can tell a corrupted download from a wrong expected value.
class ChecksumMismatch : public StateError
{
public:
    ChecksumMismatch(const QString &message, QString expected, QString actual);
    const QString &expected() const { return m_expected; }
    const QString &actual() const { return m_actual; }

private:
    QString m_expected;
    QString m_actual;
};

// A resume refused because the source is no longer the one the partial data came from (another
// size, date or entity tag). Running the same task again fails the same way; only starting over
// can continue, so front ends say that instead of "run it again".
class ResumeRefused : public StateError
{
public:
    explicit ResumeRefused(const QString &message);
};

// A run stopped because a pause (or a cancel) was requested. It carries no message.
class DownloadPaused : public DownloadError
{
public:
    DownloadPaused();
};
