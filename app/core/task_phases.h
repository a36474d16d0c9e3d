#pragma once

#include <array>

// Every phase an engine may show on a running task (DownloadTask::phase). Each front end has
// a text for each of them in every language it speaks.
namespace TaskPhases {

inline constexpr std::array keys{
    "downloading",   "verifying",      "btInitializing",      "btDhtConnecting", "btMetadata",
    "btPeers",       "btWaitingPeers", "btNetworkRestricted", "btDamagedData",   "ed2kSources",
};

} // namespace TaskPhases
