#pragma once

#include <QString>

#include <optional>

// The protocols a link can be routed to. A task stores the protocol by its identifier
// (ProtocolTraits::id), never by this number.
enum class Protocol { http, hls, metalink, bittorrent, ed2k, ftp, sftp };

// What becomes of a password written into a link before the task stores the link.
enum class LinkPassword {
    kept,    // stays in the link: the engine reads it there (HTTP's user-info)
    apart,   // taken out and kept in the secret store (FTP)
    refused, // the link is refused: the engine asks for the password instead (SFTP)
};

// What an engine needs from a link and from the user, one row per protocol.
struct ProtocolTraits
{
    Protocol protocol;
    const QString &id;          // what a task stores and the engine registry is keyed by
    LinkPassword password;
    bool needsUserName;         // the link must name the user it logs in as
    bool asksForPassword;       // the engine may ask the user for a password while it runs
    bool mayMakeFolder;         // the result may be a folder, which no checksum describes
    bool peerToPeer;            // shares the user's address with strangers
};

const ProtocolTraits &traitsOf(Protocol protocol);

// The protocol a stored identifier names; none for one no row has.
std::optional<Protocol> protocolWithId(const QString &id);

// The protocol a URL scheme (any case) starts with; the link router refines an HTTP(S) link
// by what its path names (a playlist, a descriptor, a torrent). None for a scheme no engine
// takes.
std::optional<Protocol> protocolOfScheme(const QString &scheme);
