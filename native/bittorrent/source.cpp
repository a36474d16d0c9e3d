#include "source.h"

#include <libtorrent/error_code.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/torrent_info.hpp>

#include <fstream>
#include <iterator>
#include <memory>

namespace btagent {

namespace {

// Larger than any .torrent the engine fetches (16 MiB) leaves room for local files.
constexpr std::streamoff maxTorrentFileSize = 64 * 1024 * 1024;

bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

std::optional<Source> readMagnet(const std::string &link, std::string &error)
{
    lt::error_code ec;
    Source source{lt::parse_magnet_uri(link, ec), true};
    if (ec) {
        error = "Not a valid magnet link: " + ec.message();
        return std::nullopt;
    }
    return source;
}

std::optional<Source> readTorrentFile(const std::string &path, std::string &error)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        error = "Cannot read the torrent file " + path;
        return std::nullopt;
    }
    const std::streamoff size = file.tellg();
    if (size <= 0 || size > maxTorrentFileSize) {
        error = "Not a torrent file: " + path;
        return std::nullopt;
    }
    std::string bytes(std::size_t(size), '\0');
    file.seekg(0);
    if (!file.read(bytes.data(), size)) {
        error = "Cannot read the torrent file " + path;
        return std::nullopt;
    }
    lt::error_code ec;
    auto info = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), long(bytes.size())), ec,
                                                   lt::from_span);
    if (ec) {
        error = "Not a torrent file: " + path + " (" + ec.message() + ")";
        return std::nullopt;
    }
    Source source;
    source.params.ti = std::move(info);
    return source;
}

} // namespace

std::optional<Source> readSource(const std::string &source, std::string &error)
{
    if (startsWith(source, "magnet:"))
        return readMagnet(source, error);
    return readTorrentFile(source, error);
}

lt::info_hash_t infoHashesOf(const lt::add_torrent_params &params)
{
    return params.ti ? params.ti->info_hashes() : params.info_hashes;
}

bool sameTorrent(const lt::info_hash_t &a, const lt::info_hash_t &b)
{
    // Both hashes are digests of the same info dictionary, so one equal pair identifies it. A
    // magnet link may carry the truncated v2 hash of a hybrid torrent as its "btih".
    const auto truncated = [](const lt::sha256_hash &hash) { return lt::sha1_hash(hash.data()); };
    return (a.has_v1() && b.has_v1() && a.v1 == b.v1) || (a.has_v2() && b.has_v2() && a.v2 == b.v2) ||
           (a.has_v1() && b.has_v2() && a.v1 == truncated(b.v2)) ||
           (a.has_v2() && b.has_v1() && truncated(a.v2) == b.v1);
}

} // namespace btagent
