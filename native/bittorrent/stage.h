#pragma once

#include <chrono>

namespace btagent {

// The stages reported on "STATE" lines.
enum class Stage {
    initializing,
    dhtConnecting,
    metadata,
    peers,
    waitingPeers,
    networkRestricted,
    downloading,
    damagedData,
};

const char *stageName(Stage stage);

// What the main loop observed, from which the stage follows.
struct StageFacts
{
    // The torrent is added and its files (or resume data) have been checked.
    bool ready = false;
    bool hasMetadata = false;
    bool fromMagnet = false;
    bool dhtEnabled = false;
    // The DHT finished its bootstrap (or failed it and gave up).
    bool dhtBootstrapped = false;
    // Peers connected now (attempts in progress do not count).
    int connectedPeers = 0;
    // Since the last moment a peer was connected, or since the start when none ever was.
    std::chrono::steady_clock::duration withoutPeers{};
    // Whether another peer can reach us: an incoming peer connection was accepted, a router
    // mapped our port (UPnP or NAT-PMP), or we listen on a public address.
    bool incomingPossible = false;
    // A downloaded piece failed its hash check and no piece has passed since.
    bool damagedData = false;
};

// After this long without a connected peer the agent reports WAITING_PEERS.
inline constexpr std::chrono::seconds waitingPeersAfter{8};
// After this long without a connected peer, and no way for a peer to reach us, the agent
// reports NETWORK_RESTRICTED.
inline constexpr std::chrono::seconds restrictedAfter{60};

// The stage, in this order:
//   INITIALIZING        the torrent is being added or its data checked;
//   DAMAGED_DATA        a peer sent a piece that failed its hash check, and no good piece
//                       came since (libtorrent bans such a peer and the agent keeps waiting);
//   DOWNLOADING         a peer is connected and the metadata is known;
//   METADATA            a peer is connected and the metadata is still being fetched;
//   with no peer connected:
//   NETWORK_RESTRICTED  no peer for restrictedAfter and incoming connections impossible as far
//                       as we can tell (nothing came in, no port mapping, no public address):
//                       only our own outgoing attempts can find a peer;
//   DHT_CONNECTING      a magnet link without metadata whose DHT is still bootstrapping;
//   WAITING_PEERS       no peer for waitingPeersAfter;
//   PEERS               looking for and connecting to peers.
Stage stageFor(const StageFacts &facts);

} // namespace btagent
