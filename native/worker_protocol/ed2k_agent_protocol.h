#pragma once

#include "worker_lines_protocol.h"

// ed2k_agent's lines beyond the shared ones.
namespace Ed2kAgentProtocol {

// The names of its stages on "STATE" lines.
inline constexpr char waitingSources[] = "WAITING_SOURCES";
inline constexpr char downloading[] = "DOWNLOADING";
inline constexpr char verifying[] = "VERIFYING";

// The finished file's size and ED2K hash are the link's; printed just before "COMPLETE".
inline constexpr char hashOk[] = "HASH_OK";
// The worker stopped on "PAUSE" with its state saved.
inline constexpr char paused[] = "PAUSED";

} // namespace Ed2kAgentProtocol
