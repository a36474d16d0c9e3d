#pragma once

#include <QString>

// The protocol identifiers: what the link router names, what a task stores, and the keys of
// the engine registry.
namespace ProtocolId {

inline const QString http = QStringLiteral("http");
inline const QString hls = QStringLiteral("hls");
inline const QString metalink = QStringLiteral("metalink");
inline const QString bittorrent = QStringLiteral("bittorrent");
inline const QString ed2k = QStringLiteral("ed2k");
inline const QString ftp = QStringLiteral("ftp");
inline const QString sftp = QStringLiteral("sftp");

// The peer-to-peer protocols, which share the user's address with strangers.
inline bool isPeerToPeer(const QString &protocol)
{
    return protocol == bittorrent || protocol == ed2k;
}

} // namespace ProtocolId
