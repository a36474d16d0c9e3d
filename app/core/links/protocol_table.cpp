#include "links/protocol_table.h"

#include "engine/protocol_ids.h"

#include <array>

namespace {

const std::array<ProtocolTraits, 7> protocols{{
    // protocol, id, password in a link, needs a user, asks for a password, may make a folder,
    // peer-to-peer
    {Protocol::http, ProtocolId::http, LinkPassword::kept, false, false, false, false},
    {Protocol::hls, ProtocolId::hls, LinkPassword::kept, false, false, false, false},
    {Protocol::metalink, ProtocolId::metalink, LinkPassword::kept, false, false, false, false},
    {Protocol::bittorrent, ProtocolId::bittorrent, LinkPassword::kept, false, false, true, true},
    {Protocol::ed2k, ProtocolId::ed2k, LinkPassword::kept, false, false, false, true},
    {Protocol::ftp, ProtocolId::ftp, LinkPassword::apart, false, true, false, false},
    {Protocol::sftp, ProtocolId::sftp, LinkPassword::refused, true, true, false, false},
}};

struct SchemeRow
{
    QLatin1StringView scheme;
    Protocol protocol;
};

const std::array<SchemeRow, 8> schemes{{
    {QLatin1StringView("http"), Protocol::http},
    {QLatin1StringView("https"), Protocol::http},
    {QLatin1StringView("ftp"), Protocol::ftp},
    {QLatin1StringView("ftps"), Protocol::ftp},
    {QLatin1StringView("ftpes"), Protocol::ftp},
    {QLatin1StringView("sftp"), Protocol::sftp},
    {QLatin1StringView("magnet"), Protocol::bittorrent},
    {QLatin1StringView("ed2k"), Protocol::ed2k},
}};

} // namespace

const ProtocolTraits &traitsOf(Protocol protocol)
{
    for (const ProtocolTraits &row : protocols) {
        if (row.protocol == protocol)
            return row;
    }
    Q_UNREACHABLE(); // every protocol has its row
}

std::optional<Protocol> protocolWithId(const QString &id)
{
    for (const ProtocolTraits &row : protocols) {
        if (row.id == id)
            return row.protocol;
    }
    return std::nullopt;
}

std::optional<Protocol> protocolOfScheme(const QString &scheme)
{
    for (const SchemeRow &row : schemes) {
        if (scheme.compare(row.scheme, Qt::CaseInsensitive) == 0)
            return row.protocol;
    }
    return std::nullopt;
}
