#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Who to log in as: the link's user-info, percent-decoded. A link without user-info logs in
// anonymously; a user name without a password leaves the password to be asked for.
struct FtpLogin
{
    QString user;
    std::optional<QString> password;

    // None for a link without user-info.
    static std::optional<FtpLogin> fromUrl(const QUrl &url);
};

// An FTP link as the engine reads it before anything reaches the network.
namespace FtpLink {

inline const QString unsupportedSchemeMessage =
    QStringLiteral("SFTP is not supported in this build; an SSH engine is required.");
inline const QString folderMessage = QStringLiteral("This link names a folder, not a file.");

// The link's URL. Throws FormatError for text that is no URL, StateError for a scheme other
// than ftp, ftps or ftpes and for a link that names a folder.
QUrl parse(const QString &source);

// Whether the path names a folder whatever the server holds: an empty path, a trailing slash
// (also an encoded one, which curl decodes), a last segment of "." or "..", or curl's ";type=d"
// (list the folder). curl would save the folder's listing for any of these.
bool namesFolder(const QUrl &url);

// The same place named as a folder (a slash added), to ask the server whether it is one.
QUrl asFolder(const QUrl &url);

// The control connection's port: the link's, else 990 for implicit TLS and 21 otherwise.
int port(const QUrl &url);

// The remote path, percent-decoded.
QString remotePath(const QUrl &url);

// The link for messages: the password replaced by "***". Text that does not parse as a URL
// loses everything before its last "@" after the scheme, as that may hold the password.
QString shown(const QString &source);

} // namespace FtpLink
