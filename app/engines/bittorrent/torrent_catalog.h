#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct DownloadTask;

// What a BitTorrent task's metadata says, read without the worker: the torrent's files, whether
// it is private, and its version 1 info hash. The task card lists the files from it.
class TorrentCatalog
{
public:
    struct File
    {
        // A single file's name, or an entry's path elements joined with "/" (the torrent's
        // top folder left out).
        QString name;
        qint64 size = 0;

        bool operator==(const File &) const = default;
    };

    // SHA-1 of the re-encoded info dictionary, 40 lower-case hexadecimal digits.
    const QString &infoHash() const { return m_infoHash; }
    // True only when the info dictionary holds "private" as the integer 1.
    bool isPrivate() const { return m_isPrivate; }
    // In torrent order.
    const QList<File> &files() const { return m_files; }
    // The info dictionary's "name" when it is a plain single file or folder name (not empty,
    // no slash or backslash, not "." or "..", no control characters); none otherwise.
    const std::optional<QString> &name() const { return m_name; }
    // Whether the torrent holds a folder of files rather than one file.
    bool isFolder() const { return m_isFolder; }

    // The first candidate that holds a torrent's info dictionary, in the order of
    // candidatePaths; none when no candidate does. Never throws: a missing, unreadable, too
    // large or malformed candidate only moves on to the next.
    static std::optional<TorrentCatalog> read(const DownloadTask &task);

    // The catalog of one candidate's bytes: a bencoded dictionary with an "info" dictionary
    // (bytes after that first value are ignored). None for anything else: malformed bytes
    // never throw.
    static std::optional<TorrentCatalog> fromMetadata(QByteArrayView bytes);

    // Where a task's metadata may lie, in the order to try: the worker's resume file, the
    // fetched .torrent file, then the source itself when it is a local .torrent path.
    static QStringList candidatePaths(const DownloadTask &task);

    // A larger candidate is skipped without being read.
    static constexpr qint64 maxMetadataSize = 16 * 1024 * 1024;
    // Entries of a multi-file torrent beyond this many are not looked at.
    static constexpr int maxFileEntries = 10000;

private:
    TorrentCatalog(QString infoHash, bool isPrivate, QList<File> files, std::optional<QString> name, bool isFolder);

    QString m_infoHash;
    bool m_isPrivate = false;
    QList<File> m_files;
    std::optional<QString> m_name;
    bool m_isFolder = false;
};
