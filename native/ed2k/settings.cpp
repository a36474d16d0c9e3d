#include "client.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>

namespace ed2k {

namespace {

std::optional<Md4Digest> readUserHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(17);
    if (bytes.size() != 16)
        return std::nullopt;
    Md4Digest hash;
    std::copy(bytes.begin(), bytes.end(), hash.begin());
    return hash;
}

Md4Digest newUserHash()
{
    Md4Digest hash;
    for (auto &byte : hash)
        byte = std::uint8_t(QRandomGenerator::system()->bounded(256));
    // The marks clients of this network put into their user hashes.
    hash[5] = 14;
    hash[14] = 111;
    return hash;
}

// The installation's user hash, created on first use. Peers know a client by it: a client that
// comes back from the same address with another hash is turned away.
Md4Digest installationUserHash()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/net.veltridge");
    const QString path = folder + QStringLiteral("/ed2k-user-hash");
    if (const auto existing = readUserHash(path))
        return *existing;
    const Md4Digest fresh = newUserHash();
    QDir().mkpath(folder);
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.write(reinterpret_cast<const char *>(fresh.data()), qsizetype(fresh.size()));
        file.commit();
    }
    // Another worker may have written its own at the same moment: the file on disk wins.
    return readUserHash(path).value_or(fresh);
}

} // namespace

Settings defaultSettings()
{
    Settings settings;
    settings.modName = QStringLiteral("VELTRIDGE");
    settings.clientName = QStringLiteral("VELTRIDGE Download");
    settings.userHash = installationUserHash();
    return settings;
}

Result<PeerEndpoint> PeerEndpoint::fromText(const QString &ipText, quint16 port)
{
    QHostAddress address;
    if (!address.setAddress(ipText))
        return Error{QStringLiteral("invalid peer address \"%1\": an IP address is needed").arg(ipText.left(80))};
    if (port == 0)
        return Error{QStringLiteral("invalid peer port 0")};
    PeerEndpoint endpoint;
    endpoint.address = address;
    endpoint.port = port;
    return endpoint;
}

} // namespace ed2k
