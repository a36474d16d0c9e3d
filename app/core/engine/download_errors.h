#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>
#include <utility>

// What went wrong, as the code that met the failure knows it. Each kind has one error key.
enum class FailureKind { network, tls, fileAccess, diskFull, checksum, noSource, unsupported, server, unknown };

// The error key a kind is shown as ("errorNetwork" and the others).
QString errorKeyOf(FailureKind kind);

// The kind that the words of a message without one point to (a worker's error line, an older
// engine's refusal); unknown when none of them does. Give it the failure's own words only: a
// link or path inside them may hold any word.
FailureKind kindFromWords(const QString &message);

// The error kinds that engines end a failed run with. The controller takes the key from kind()
// when the error has one, and only otherwise from words in message(), never from the link or
// path that text() adds to it.
class DownloadError : public std::exception
{
public:
    const QString &message() const { return m_message; }
    const QString &text() const { return m_text; }
    // What the user is shown under the error's key: the message, or fuller words of the engine
    // that met the failure ("HTTP 404 Not Found"). It never holds a password.
    const QString &detail() const { return m_detail.isEmpty() ? m_message : m_detail; }
    std::optional<FailureKind> kind() const { return m_kind; }
    const char *what() const noexcept override { return m_what.constData(); }

protected:
    DownloadError(QString message, QString text, std::optional<FailureKind> kind = std::nullopt);
    void setDetail(QString detail) { m_detail = std::move(detail); }

private:
    QString m_message;
    QString m_text;
    QString m_detail;
    std::optional<FailureKind> m_kind;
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

// A failed file operation, with the operating system's error code when there is one. Its kind
// is disk full when that code says the device is full, else file access.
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

// An HTTP status the engine does not accept ("HTTP 503", a server failure, shown with the
// server's reason phrase when it gave one) or a malformed exchange (no kind: its words decide).
class HttpError : public DownloadError
{
public:
    HttpError(int status, const QString &url, const QString &reason = QString());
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

// An engine's or the controller's own refusal, with its fixed message; the kind when the engine
// knows it (a login refused by the server), else the message's words decide the key.
class StateError : public DownloadError
{
public:
    explicit StateError(const QString &message, std::optional<FailureKind> kind = std::nullopt);
    // The same, with fuller words for the user than the fixed message.
    StateError(const QString &message, FailureKind kind, const QString &detail);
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
    explicit ResumeRefused(const QString &message, std::optional<FailureKind> kind = std::nullopt);
};

// A run stopped because a pause (or a cancel) was requested. It carries no message.
class DownloadPaused : public DownloadError
{
public:
    DownloadPaused();
};
