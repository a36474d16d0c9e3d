#pragma once

#include <QString>

// The protocol identifiers: what a task stores and the keys of the engine registry. What each
// protocol needs is in links/protocol_table.h.
namespace ProtocolId {

inline const QString http = QStringLiteral("http");
inline const QString hls = QStringLiteral("hls");
inline const QString metalink = QStringLiteral("metalink");
inline const QString bittorrent = QStringLiteral("bittorrent");
inline const QString ed2k = QStringLiteral("ed2k");
inline const QString ftp = QStringLiteral("ftp");
inline const QString sftp = QStringLiteral("sftp");

} // namespace ProtocolId
