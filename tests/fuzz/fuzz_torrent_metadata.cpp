// Feeds arbitrary bytes to the torrent metadata reader. Beyond crashes and sanitizer reports it
// checks what must hold for every input: the catalog is refused or well formed, and a decoded
// document re-encodes to a canonical form that decodes back to itself with the same catalog.

#include "bencode.h"
#include "engine/download_errors.h"
#include "torrent_catalog.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool holds, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

bool isLowerHex(const QString &text)
{
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

void checkCatalog(const std::optional<TorrentCatalog> &catalog)
{
    if (!catalog)
        return;
    require(catalog->infoHash().size() == 40 && isLowerHex(catalog->infoHash()), "info hash is 40 hex digits");
    require(catalog->files().size() <= TorrentCatalog::maxFileEntries, "file list within its cap");
}

bool sameCatalog(const std::optional<TorrentCatalog> &a, const std::optional<TorrentCatalog> &b)
{
    if (!a || !b)
        return !a && !b;
    return a->infoHash() == b->infoHash() && a->isPrivate() == b->isPrivate() && a->files() == b->files();
}

// The canonical form (sorted unique keys, valid UTF-8 keys) is a fixed point of decode+encode.
void checkRoundTrip(QByteArrayView input, const std::optional<TorrentCatalog> &catalog)
{
    Bencode::Value value;
    try {
        Bencode::Decoder decoder(input);
        value = decoder.read();
    } catch (const FormatError &) {
        require(!catalog, "a catalog comes only from decodable bytes");
        return;
    }
    const QByteArray canonical = Bencode::encode(value);
    Bencode::Decoder again(canonical);
    const Bencode::Value reread = again.read();
    require(again.position() == canonical.size(), "the canonical form is one whole value");
    require(Bencode::encode(reread) == canonical, "re-encoding the canonical form changes nothing");
    require(sameCatalog(catalog, TorrentCatalog::fromMetadata(canonical)), "the canonical form has the same catalog");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<TorrentCatalog> catalog = TorrentCatalog::fromMetadata(input);
    checkCatalog(catalog);
    checkRoundTrip(input, catalog);
    return 0;
}
