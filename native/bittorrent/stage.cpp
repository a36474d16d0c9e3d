#include "stage.h"
#include "bt_agent_protocol.h"

namespace btagent {

const char *stageName(Stage stage)
{
    switch (stage) {
    case Stage::initializing:
        return BtAgentProtocol::initializing;
    case Stage::dhtConnecting:
        return BtAgentProtocol::dhtConnecting;
    case Stage::metadata:
        return BtAgentProtocol::metadata;
    case Stage::peers:
        return BtAgentProtocol::peers;
    case Stage::waitingPeers:
        return BtAgentProtocol::waitingPeers;
    case Stage::networkRestricted:
        return BtAgentProtocol::networkRestricted;
    case Stage::downloading:
        return BtAgentProtocol::downloading;
    case Stage::damagedData:
        return BtAgentProtocol::damagedData;
    }
    return BtAgentProtocol::initializing;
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
