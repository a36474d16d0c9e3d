#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// What a Metalink descriptor says about its one file: the mirrors in the order to try them,
// and the digests it lists. Elements are matched by local name in any namespace.
struct MetalinkDescriptor
{
    struct Mirror
    {
        int priority = missingPriority;
        QUrl url;
    };
    struct Hash
    {
        QString type; // lower-cased
        QString hex;  // trimmed
    };
    struct Digest
    {
        QString algorithm; // "sha-256", "sha-512", "sha-1" or "md5"
        QString hex;
    };

    QList<Mirror> mirrors; // http and https only, lowest priority first, then descriptor order
    QList<Hash> hashes;    // descriptor order
    // The file's size in bytes, from the first `size` element below it that holds a number.
    std::optional<qint64> size;
    // The last path element of the file element's `name` attribute, when it has a usable one.
    std::optional<QString> fileName;

    // Throws FormatError for malformed XML and StateError for a descriptor that names not
    // exactly one file or no http(s) mirror.
    static MetalinkDescriptor parse(const QString &xml);

    // The first well-formed digest in the order sha-256, sha-512, sha-1, md5.
    std::optional<Digest> preferredDigest() const;

    static constexpr int missingPriority = 999999;
};
