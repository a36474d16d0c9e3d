#pragma once

#include "http_client.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

// What a torrent link's metadata calls its result: the torrent's name, and whether it is a
// folder of files.
struct TorrentNameAnswer
{
    QString name;
    bool folder = false;

    bool operator==(const TorrentNameAnswer &) const = default;
};

// Reads the name a .torrent link gives, before the download is added, so the result is saved
// under the torrent's own name: a local .torrent path (absolute, or relative to the current
// folder) is read, an http(s) link ending in .torrent is fetched briefly. Any failure, an
// answer that is not a torrent, one over the size limit, or a name that is not a plain file
// name gives no answer. Magnet links are not looked at.
class TorrentNameLookup
{
public:
    explicit TorrentNameLookup(HttpClientSettings settings = {});

    QCoro::Task<std::optional<TorrentNameAnswer>> nameOf(QString link);

    static constexpr std::chrono::milliseconds timeout{3000};
    // A larger .torrent file, local or fetched, is not read.
    static constexpr qint64 sizeLimit = 16 * 1024 * 1024;

    // The answer a local .torrent file gives, read synchronously (it is bounded and local).
    static std::optional<TorrentNameAnswer> fromLocalFile(const QString &path);

private:
    HttpClientSettings m_settings;
};
