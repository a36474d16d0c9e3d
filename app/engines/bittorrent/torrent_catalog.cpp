#include "torrent_catalog.h"

#include "bencode.h"
#include "engine/download_errors.h"
#include "store/download_task.h"
#include "files/side_files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace {

using Bencode::Dictionary;
using Bencode::List;
using Bencode::Value;

// Text of a byte-string value; anything else is empty text.
QString textOf(const Value *value)
{
    const QByteArray *bytes = value ? value->bytes() : nullptr;
    return bytes ? Bencode::decodeText(*bytes) : QString();
}

const QByteArray *textBytes(const Value *value)
{
    return value ? value->bytes() : nullptr;
}

std::optional<TorrentCatalog::File> fileEntry(const Value &entry)
{
    const Dictionary *fields = entry.dictionary();
    if (!fields)
        return std::nullopt;
    const Value *path = fields->find(u"path");
    const Value *length = fields->find(u"length");
    if (!path || !path->list() || !length || !length->integer())
        return std::nullopt;
    // A pad file only aligns the next file to a piece boundary; it is never downloaded, so a
    // user has nothing to see in it.
    if (const QByteArray *attributes = textBytes(fields->find(u"attr")); attributes && attributes->contains('p'))
        return std::nullopt;
    QStringList elements;
    for (const Value &element : *path->list())
        elements << textOf(&element);
    return TorrentCatalog::File{elements.join(QLatin1Char('/')), *length->integer()};
}

QList<TorrentCatalog::File> filesOf(const Dictionary &info)
{
    QList<TorrentCatalog::File> files;
    const Value *entries = info.find(u"files");
    if (entries && entries->list()) {
        const List &list = *entries->list();
        const size_t looked = std::min(list.size(), size_t(TorrentCatalog::maxFileEntries));
        for (size_t i = 0; i < looked; ++i) {
            if (std::optional<TorrentCatalog::File> file = fileEntry(list[i]))
                files.append(std::move(*file));
        }
        return files;
    }
    const Value *length = info.find(u"length");
    if (length && length->integer())
        files.append({textOf(info.find(u"name")), *length->integer()});
    return files;
}

std::optional<QString> plainName(const Value *value)
{
    const QString name = textOf(value);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    const bool unsafe = std::any_of(name.cbegin(), name.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control;
    });
    return unsafe ? std::nullopt : std::optional(name);
}

// A version 1 torrent lists a folder's files under "files"; a version 2 one names one top
// entry in its "file tree", which is a file when it holds the empty key.
bool holdsFolder(const Dictionary &info)
{
    const Value *entries = info.find(u"files");
    if (entries && entries->list())
        return true;
    if (info.find(u"length"))
        return false;
    const Value *tree = info.find(u"file tree");
    const Dictionary *top = tree ? tree->dictionary() : nullptr;
    if (!top || top->size() != 1)
        return top && top->size() > 1;
    const Dictionary *node = top->valueAt(0).dictionary();
    return node && !node->find(u"");
}

// The whole file when it is a regular file of at most the limit; none otherwise. A file over
// the limit is not read at all.
std::optional<QByteArray> readCandidate(const QString &path)
{
    const QFileInfo info(path);
    // A named pipe or device in a side file's place would block or never end.
    if (!info.isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > TorrentCatalog::maxMetadataSize)
        return std::nullopt;
    // One byte more than its size tells a file that grew past the limit since it was opened.
    QByteArray bytes = file.read(file.size() + 1);
    if (bytes.size() > TorrentCatalog::maxMetadataSize || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

} // namespace

TorrentCatalog::TorrentCatalog(QString infoHash, bool isPrivate, QList<File> files, std::optional<QString> name,
                               bool isFolder)
    : m_infoHash(std::move(infoHash)), m_isPrivate(isPrivate), m_files(std::move(files)), m_name(std::move(name)),
      m_isFolder(isFolder)
{
}

std::optional<TorrentCatalog> TorrentCatalog::fromMetadata(QByteArrayView bytes)
{
    try {
        Bencode::Decoder decoder(bytes);
        const Value root = decoder.read();
        const Dictionary *top = root.dictionary();
        const Value *infoValue = top ? top->find(u"info") : nullptr;
        const Dictionary *info = infoValue ? infoValue->dictionary() : nullptr;
        if (!info)
            return std::nullopt;
        const QByteArray digest = QCryptographicHash::hash(Bencode::encode(*infoValue), QCryptographicHash::Sha1);
        const Value *privateFlag = info->find(u"private");
        const bool isPrivate = privateFlag && privateFlag->integer() && *privateFlag->integer() == 1;
        return TorrentCatalog(QString::fromLatin1(digest.toHex()), isPrivate, filesOf(*info),
                              plainName(info->find(u"name")), holdsFolder(*info));
    } catch (const DownloadError &) {
        return std::nullopt;
    }
}

QStringList TorrentCatalog::candidatePaths(const DownloadTask &task)
{
    QStringList paths{SideFile::pathOf(task.targetPath, SideFile::torrentResume),
                      SideFile::pathOf(task.targetPath, SideFile::torrentMeta)};
    if (!task.source.contains(QLatin1String("://")) &&
        task.source.endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive))
        paths << task.source;
    return paths;
}

std::optional<TorrentCatalog> TorrentCatalog::read(const DownloadTask &task)
{
    for (const QString &path : candidatePaths(task)) {
        try {
            const std::optional<QByteArray> bytes = readCandidate(path);
            if (!bytes)
                continue;
            if (std::optional<TorrentCatalog> catalog = fromMetadata(*bytes))
                return catalog;
        } catch (const std::exception &) {
            // Out of memory for a candidate is one more reason to try the next.
        }
    }
    return std::nullopt;
}
