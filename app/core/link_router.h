#pragma once

#include <QString>

#include <optional>

// Turns what a user pastes or a browser hands over into a clean source text and names the
// engine that must handle it. Pure and synchronous; failures are FormatErrors.
namespace LinkRouter {

// Trims, turns full-width colons into ASCII ones and unwraps "thunder://" links.
QString normalizeSource(const QString &text);

// One of "bittorrent", "ed2k", "sftp", "ftp", "http", "hls", "metalink".
QString protocolOf(const QString &source);

// The percent-decoded user-info part of a URL ("user" or "user:password"), taken from the
// text itself so that an empty password after the colon still shows.
QString decodedUserInfo(const QString &url);

// The link with the password of its user-info (if any) replaced by "***", for every message
// that shows a link. Works on any text, also one that is no valid URL.
QString redacted(const QString &text);

// A link with the password taken out of its user-info (the user name stays), and the password
// percent-decoded; the rest of the text is left as it is. No password: the link unchanged.
struct SeparatedPassword
{
    QString link;
    std::optional<QString> password;
};
SeparatedPassword separatePassword(const QString &url);

} // namespace LinkRouter
