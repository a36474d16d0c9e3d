#pragma once

#include "links/protocol_table.h"

#include <QString>

// The name a normalised link suggests for its result: the last path segment, percent-decoded
// with control characters made "_", or "download"; an ED2K link's own name field; a magnet's
// display name, else its hash; for an HLS playlist the name of the stream it makes (".m3u8"
// becomes ".ts"); for a .torrent file the name without that ending.
QString suggestedNameOf(const QString &source, Protocol protocol);
