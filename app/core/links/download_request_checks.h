#pragma once

#include "links/link_router.h"
#include "store/timestamp.h"

#include <QString>

#include <optional>

// A link as typed into a front end, routed once: its route, or why the text gives none.
class TypedLink
{
public:
    explicit TypedLink(const QString &text);

    const QString &text() const { return m_text; }
    const std::optional<LinkRoute> &route() const { return m_route; }
    // "missingLink" for a text that is no link at all, "errorUnsupported" for a link the
    // router refuses, "sftpUrlHint" for an SFTP link that names no user or carries a password.
    const std::optional<QString> &problem() const { return m_problem; }
    // The router's own words for a refused link ("Unsupported source scheme"), else empty.
    const QString &refusal() const { return m_refusal; }

private:
    QString m_text;
    std::optional<LinkRoute> m_route;
    std::optional<QString> m_problem;
    QString m_refusal;
};

// What a user asks for when adding a download, as typed in any front end.
struct DownloadRequest
{
    TypedLink link;
    std::optional<QString> folder;
    QString fileName;
    QString checksum;
    QString startAt;
};

// The checks a new download passes before it reaches the controller, in order. Returns the
// translation key of the first failure: "missingLink" (also for a text that is no link at
// all), "sftpUrlHint", "invalidFilename", "invalidSha", "invalidTime", or "errorUnsupported"
// for a link the router rejects.
std::optional<QString> firstRequestProblem(const DownloadRequest &request, Timestamp now);

// Whether the text, as typed, is a link at all: a scheme ("https:", "magnet:" ...) or a local
// path. A bare word or a host name without a scheme is not; the router would call it an
// unsupported scheme, which misleads.
bool isLinkText(const QString &text);

// Not empty, not "." or "..", no path separator, no control character, and not ending like
// a side file of a download (".veltpart" and the like).
bool isValidFileName(const QString &trimmedName);

// Any character below U+0020, or U+007F.
bool hasControlCharacter(const QString &text);

// "YYYY-MM-DD HH:mm" (or any ISO-8601 form) in local time; none when it does not parse.
std::optional<Timestamp> parseStartTime(const QString &text);

// The name the link suggests for its result (LinkRoute::suggestedName); for a text the router
// refuses, its last path segment, or "download".
QString suggestedFileName(const QString &link);
