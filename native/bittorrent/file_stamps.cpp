#include "file_stamps.h"

#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace btagent {

namespace {

std::int64_t nanoseconds(const timespec &time)
{
    return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The on-disk paths of the torrent's real files, in file order.
std::vector<std::string> filePaths(const lt::add_torrent_params &params)
{
    std::vector<std::string> paths;
    if (!params.ti || !params.ti->is_valid())
        return paths;
    const lt::file_storage &files = params.ti->files();
    for (const lt::file_index_t index : files.file_range()) {
        if (!files.pad_file_at(index))
            paths.push_back(files.file_path(index, params.save_path));
    }
    return paths;
}

bool syncPath(const std::string &path, int flags, std::string &error)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        // A file not yet created holds nothing a record could count.
        if (errno == ENOENT)
            return true;
        error = "Cannot open " + path + " to flush it: " + std::strerror(errno);
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        error = "Cannot flush " + path + ": " + std::strerror(errno);
    ::close(fd);
    return synced;
}

} // namespace

std::vector<FileStamp> stampFiles(const lt::add_torrent_params &params)
{
    std::vector<FileStamp> stamps;
    for (const std::string &path : filePaths(params)) {
        struct stat info = {};
        FileStamp stamp;
        if (::stat(path.c_str(), &info) == 0)
            stamp = {std::int64_t(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
        stamps.push_back(stamp);
    }
    return stamps;
}

bool syncFiles(const lt::add_torrent_params &params, std::string &error)
{
    std::set<std::string> folders;
    for (const std::string &path : filePaths(params)) {
        if (!syncPath(path, O_RDONLY, error))
            return false;
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0)
            folders.insert(path.substr(0, slash));
    }
    for (const std::string &folder : folders) {
        if (!syncPath(folder, O_RDONLY | O_DIRECTORY, error))
            return false;
    }
    return true;
}

} // namespace btagent
