#include "stage.h"

namespace btagent {

const char *stageName(Stage stage)
{
    switch (stage) {
    case Stage::initializing:
        return "INITIALIZING";
    case Stage::dhtConnecting:
        return "DHT_CONNECTING";
    case Stage::metadata:
        return "METADATA";
    case Stage::peers:
        return "PEERS";
    case Stage::waitingPeers:
        return "WAITING_PEERS";
    case Stage::networkRestricted:
        return "NETWORK_RESTRICTED";
    case Stage::downloading:
        return "DOWNLOADING";
    case Stage::damagedData:
        return "DAMAGED_DATA";
    }
    return "INITIALIZING";
}

Stage stageFor(const StageFacts &facts)
{
    if (!facts.ready)
        return Stage::initializing;
    if (facts.damagedData)
        return Stage::damagedData;
    if (facts.connectedPeers > 0)
        return facts.hasMetadata ? Stage::downloading : Stage::metadata;
    if (facts.withoutPeers >= restrictedAfter && !facts.incomingPossible)
        return Stage::networkRestricted;
    if (facts.fromMagnet && !facts.hasMetadata && facts.dhtEnabled && !facts.dhtBootstrapped)
        return Stage::dhtConnecting;
    if (facts.withoutPeers >= waitingPeersAfter)
        return Stage::waitingPeers;
    return Stage::peers;
}

} // namespace btagent
