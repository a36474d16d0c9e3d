#pragma once

#include <libtorrent/add_torrent_params.hpp>

#include <optional>
#include <string>

namespace btagent {

// The torrent that SOURCE names: a magnet link (info hash, name, trackers, peer addresses) or a
// local .torrent file (its metadata and trackers).
struct Source
{
    lt::add_torrent_params params;
    bool magnet = false;
};

// SOURCE read into a torrent, or nothing with a short English message in error.
std::optional<Source> readSource(const std::string &source, std::string &error);

// The info hashes of a torrent's parameters, from its metadata when it has any.
lt::info_hash_t infoHashesOf(const lt::add_torrent_params &params);

// Whether two sets of info hashes name the same torrent: a v1 or v2 hash they share.
bool sameTorrent(const lt::info_hash_t &a, const lt::info_hash_t &b);

} // namespace btagent
