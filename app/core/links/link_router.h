#pragma once

#include "links/link_user_info.h"

#include <QString>

// Turns what a user pastes or a browser hands over into a clean source text and names the
// engine that must handle it. Pure and synchronous; failures are FormatErrors.
namespace LinkRouter {

// Trims, turns full-width colons into ASCII ones and unwraps "thunder://" links.
QString normalizeSource(const QString &text);

// One of "bittorrent", "ed2k", "sftp", "ftp", "http", "hls", "metalink".
QString protocolOf(const QString &source);

} // namespace LinkRouter
