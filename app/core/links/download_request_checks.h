#pragma once

#include "store/timestamp.h"

#include <QString>

#include <optional>

// What a user asks for when adding a download, as typed in any front end.
struct DownloadRequest
{
    QString link;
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

// The last path segment of the link, percent-decoded with control characters made "_", or
// "download"; for an HLS playlist the name of the stream it makes (".m3u8" becomes ".ts").
QString suggestedFileName(const QString &link);
