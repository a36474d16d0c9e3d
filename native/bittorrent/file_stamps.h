#pragma once

#include <libtorrent/add_torrent_params.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace btagent {

// What one of the torrent's files looked like on disk: its size and its modification and
// change times in nanoseconds (-1 each for a missing file). Any write changes the change time,
// and no one can set it back, so a byte changed behind the agent's back shows even when the
// modification time was put back.
struct FileStamp
{
    std::int64_t size = -1;
    std::int64_t modifiedNs = -1;
    std::int64_t changedNs = -1;

    bool operator==(const FileStamp &) const = default;
};

// The stamps of the torrent's files below params.save_path, in file order (pad files, which
// are never on disk, left out). Empty without metadata.
std::vector<FileStamp> stampFiles(const lt::add_torrent_params &params);

// Flushes every existing file of the torrent and the folders that hold them to the disk, so
// that what a resume record counts is durable before the record is. False with a message in
// error when a flush failed.
bool syncFiles(const lt::add_torrent_params &params, std::string &error);

} // namespace btagent
