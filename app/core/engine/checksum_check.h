#pragma once

#include <QCoroTask>
#include <QCryptographicHash>
#include <QString>

#include <optional>

// The engines verify a finished partial file the same way; they differ only in wording and
// in whether a blank expected digest counts as "nothing to check".
enum class ChecksumVariant {
    singleStream, // blank after trimming skips; "...retained for inspection."
    segmented,    // only an empty text skips, so a blank one fails as a mismatch
    fileTransfer, // blank skips; the algorithm message ends with a full stop
    stream,       // HLS: only an empty text skips; only "sha256" is accepted; one message for all
};

// md5, sha1/sha-1, sha256/sha-256, sha512/sha-512 in any case.
std::optional<QCryptographicHash::Algorithm> checksumAlgorithmFromName(const QString &name);

// Lower-case hexadecimal digest of a whole file, computed off the event loop.
QCoro::Task<QString> fileDigestHex(QString path, QCryptographicHash::Algorithm algorithm);

// Throws StateError when the algorithm is unknown or the digest differs. The file stays
// where it is in either case.
QCoro::Task<> verifyChecksum(QString path, std::optional<QString> algorithm, std::optional<QString> expected,
                             ChecksumVariant variant);
