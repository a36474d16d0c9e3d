#pragma once

// The eDonkey2000 file hash: the file is cut into parts of 9,728,000 bytes; one part gives the
// MD4 of the content, more give the MD4 of the part digests concatenated in order.

#include "digest.h"
#include "result.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace ed2k {

inline constexpr quint64 PartSize = 9'728'000;

// Parts that hold data; an empty file counts as one (empty) part.
inline quint64 partCount(quint64 fileSize) { return fileSize == 0 ? 1 : (fileSize + PartSize - 1) / PartSize; }
inline quint64 partStart(quint64 part) { return part * PartSize; }
inline quint64 partLength(quint64 fileSize, quint64 part)
{
    const quint64 start = partStart(part);
    return start >= fileSize ? 0 : std::min(PartSize, fileSize - start);
}

// Whether a peer's part count (in a file status or a hashset) can belong to a file of this
// size: the count of parts that hold data or, for an exact multiple of the part size, one more
// (the empty part most clients count at the end).
inline bool partCountFits(quint64 fileSize, quint64 count)
{
    return count == partCount(fileSize) || (fileSize > 0 && fileSize % PartSize == 0 && count == fileSize / PartSize + 1);
}

// The file hash from its part digests (one: that digest; more: MD4 of their concatenation).
Md4Digest fileHashFromParts(const QList<Md4Digest> &partDigests);

// Whether part digests give the expected file hash. Files whose size is an exact multiple of the
// part size are hashed two ways on the network: without a digest for the empty part after the
// last full one (as above), and, by most clients, with the MD4 of nothing appended as one more
// part digest. Both are accepted.
bool fileHashMatches(const QList<Md4Digest> &partDigests, quint64 fileSize, const Md4Digest &expected);

struct FileHashes {
    Md4Digest fileHash{};
    QList<Md4Digest> partDigests;
};

// Reads the file once, part by part, with one part-sized buffer.
Result<FileHashes> hashFile(const QString &path);

} // namespace ed2k
