#pragma once

#include "worker_lines_protocol.h"

// bt_agent's lines beyond the shared ones: the names of its stages on "STATE" lines.
namespace BtAgentProtocol {

inline constexpr char initializing[] = "INITIALIZING";
inline constexpr char dhtConnecting[] = "DHT_CONNECTING";
inline constexpr char metadata[] = "METADATA";
inline constexpr char peers[] = "PEERS";
inline constexpr char waitingPeers[] = "WAITING_PEERS";
inline constexpr char networkRestricted[] = "NETWORK_RESTRICTED";
inline constexpr char downloading[] = "DOWNLOADING";
inline constexpr char damagedData[] = "DAMAGED_DATA";

} // namespace BtAgentProtocol
