#include "resume_file.h"

#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace btagent {

namespace {

// Resume data holds the info dictionary; a torrent file of up to 64 MiB fits.
constexpr std::streamoff maxResumeFileSize = 80 * 1024 * 1024;

std::optional<std::vector<char>> readWhole(const std::string &path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return std::nullopt;
    const std::streamoff size = file.tellg();
    if (size <= 0 || size > maxResumeFileSize)
        return std::nullopt;
    std::vector<char> bytes(static_cast<std::size_t>(size));
    file.seekg(0);
    if (!file.read(bytes.data(), size))
        return std::nullopt;
    return bytes;
}

template<typename T>
void appendMissing(std::vector<T> &to, const std::vector<T> &from)
{
    for (const T &item : from) {
        if (std::find(to.begin(), to.end(), item) == to.end())
            to.push_back(item);
    }
}

// Resume data of the source's torrent, or nothing with the reason in notice.
std::optional<lt::add_torrent_params> storedParams(const Source &source, const std::string &resumePath,
                                                   std::string &notice)
{
    if (::access(resumePath.c_str(), F_OK) != 0)
        return std::nullopt;
    const auto bytes = readWhole(resumePath);
    if (!bytes) {
        notice = "resume file unreadable, starting afresh";
        return std::nullopt;
    }
    lt::error_code ec;
    lt::add_torrent_params stored = lt::read_resume_data(bytes.value(), ec);
    if (ec) {
        notice = "resume file not usable (" + ec.message() + "), starting afresh";
        return std::nullopt;
    }
    // Both what the file says it is and the metadata it carries must be the source's torrent.
    const lt::info_hash_t wanted = infoHashesOf(source.params);
    if (!sameTorrent(stored.info_hashes, wanted) || (stored.ti && !sameTorrent(stored.ti->info_hashes(), wanted))) {
        notice = "resume file belongs to another torrent, starting afresh";
        return std::nullopt;
    }
    return stored;
}

} // namespace

lt::add_torrent_params startParams(const Source &source, const std::string &resumePath, const std::string &staging,
                                   std::string &notice)
{
    auto stored = storedParams(source, resumePath, notice);
    lt::add_torrent_params params = stored ? std::move(stored.value()) : source.params;
    if (stored) {
        if (!params.ti)
            params.ti = source.params.ti;
        // The source may name trackers and peers that the stored data lacks.
        appendMissing(params.trackers, source.params.trackers);
        appendMissing(params.peers, source.params.peers);
        appendMissing(params.url_seeds, source.params.url_seeds);
        // Nothing stored may move a file elsewhere or leave one out: every file is fetched, in
        // the layout that libtorrent derives (and sanitises) from the metadata.
        params.renamed_files.clear();
    }
    // Every file is fetched: a selection (a magnet's "so", stored priorities) would leave a
    // partial-pieces file in staging, and everything in staging becomes part of the target.
    params.file_priorities.clear();
    params.piece_priorities.clear();
    params.save_path = staging;
    params.storage_mode = lt::storage_mode_sparse;
    // A pause stores the paused flag; this run is meant to download, now and by itself.
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed | lt::torrent_flags::upload_mode |
                      lt::torrent_flags::share_mode | lt::torrent_flags::seed_mode |
                      lt::torrent_flags::stop_when_ready);
    return params;
}

bool writeResumeFile(const std::string &path, const lt::add_torrent_params &params, std::string &error)
{
    const std::vector<char> bytes = lt::write_resume_data_buf(params);
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot write the resume file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    const int savedErrno = errno;
    const bool complete = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!complete || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write the resume file " + path + ": " + std::strerror(complete ? errno : savedErrno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace btagent
