#include "state_file.h"

#include "ed2k_hash.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace ed2k {

namespace {

// Bounds for a damaged or hostile file.
constexpr qint64 MaxStateFileSize = 64 * 1024 * 1024;

QJsonObject toJson(const TransferState &transfer)
{
    const TransferRecord &r = transfer.record;
    QJsonArray have;
    for (const auto &[b, e] : transfer.have.ranges())
        have.append(QJsonArray{double(b), double(e)});
    QJsonArray verified;
    for (qsizetype i = 0; i < transfer.verified.size(); ++i)
        if (transfer.verified[i])
            verified.append(double(i));
    QJsonArray hashSet;
    for (const Md4Digest &d : transfer.hashSet)
        hashSet.append(toHex(d));
    QJsonArray peers;
    for (const PeerEndpoint &p : r.peers)
        peers.append(QJsonObject{{QStringLiteral("ip"), p.address.toString()}, {QStringLiteral("port"), int(p.port)}});
    return QJsonObject{{QStringLiteral("hash"), toHex(r.hash)},
                       {QStringLiteral("size"), double(r.size)},
                       {QStringLiteral("name"), r.name},
                       {QStringLiteral("filePath"), r.filePath},
                       {QStringLiteral("createdMs"), double(r.createdMs)},
                       {QStringLiteral("paused"), r.paused},
                       {QStringLiteral("have"), have},
                       {QStringLiteral("verifiedParts"), verified},
                       {QStringLiteral("hashSet"), hashSet},
                       {QStringLiteral("peers"), peers}};
}

bool isWholeNumber(const QJsonValue &v, double max)
{
    return v.isDouble() && v.toDouble() >= 0 && v.toDouble() <= max && v.toDouble() == std::floor(v.toDouble());
}

Result<TransferState> fromJson(const QJsonObject &o)
{
    auto bad = [](const QString &what) { return Error{QStringLiteral("corrupt ED2K state file: bad ") + what}; };
    TransferState t;
    TransferRecord &r = t.record;
    const auto hash = digestFromHex(o.value(QStringLiteral("hash")).toString());
    if (!hash)
        return bad(QStringLiteral("hash"));
    r.hash = *hash;
    if (!isWholeNumber(o.value(QStringLiteral("size")), double(quint64(256) << 30)) || o.value(QStringLiteral("size")).toDouble() < 1)
        return bad(QStringLiteral("size"));
    r.size = std::uint64_t(o.value(QStringLiteral("size")).toDouble());
    r.name = o.value(QStringLiteral("name")).toString();
    r.filePath = o.value(QStringLiteral("filePath")).toString();
    if (r.filePath.isEmpty())
        return bad(QStringLiteral("file path"));
    r.createdMs = qint64(o.value(QStringLiteral("createdMs")).toDouble());
    r.paused = o.value(QStringLiteral("paused")).toBool();

    for (const QJsonValue &v : o.value(QStringLiteral("have")).toArray()) {
        const QJsonArray pair = v.toArray();
        if (pair.size() != 2 || !isWholeNumber(pair[0], double(r.size)) || !isWholeNumber(pair[1], double(r.size)))
            return bad(QStringLiteral("byte range"));
        t.have.add(std::uint64_t(pair[0].toDouble()), std::uint64_t(pair[1].toDouble()));
    }
    const qsizetype parts = qsizetype(partCount(r.size));
    t.verified.fill(false, parts);
    for (const QJsonValue &v : o.value(QStringLiteral("verifiedParts")).toArray()) {
        if (!isWholeNumber(v, double(parts - 1)))
            return bad(QStringLiteral("part number"));
        t.verified[qsizetype(v.toDouble())] = true;
    }
    const QJsonArray hashSet = o.value(QStringLiteral("hashSet")).toArray();
    if (!hashSet.isEmpty() && hashSet.size() != parts)
        return bad(QStringLiteral("hashset"));
    for (const QJsonValue &v : hashSet) {
        const auto d = digestFromHex(v.toString());
        if (!d)
            return bad(QStringLiteral("hashset"));
        t.hashSet.append(*d);
    }
    for (const QJsonValue &v : o.value(QStringLiteral("peers")).toArray()) {
        const QJsonObject p = v.toObject();
        const int port = p.value(QStringLiteral("port")).toInt();
        auto endpoint = PeerEndpoint::fromText(p.value(QStringLiteral("ip")).toString(), quint16(port));
        if (!endpoint || port <= 0 || port > 65535)
            return bad(QStringLiteral("peer"));
        r.peers.append(endpoint.value());
    }
    return t;
}

// Keeps only what the data file really holds.
void trimToDataFile(TransferState &t)
{
    const QFileInfo info(t.record.filePath);
    const std::uint64_t held = info.exists() ? std::uint64_t(std::max<qint64>(info.size(), 0)) : 0;
    if (held < t.record.size)
        t.have.remove(held, t.record.size);
    for (qsizetype part = 0; part < t.verified.size(); ++part)
        if (t.verified[part]
            && !t.have.contains(partStart(std::uint64_t(part)), partStart(std::uint64_t(part)) + partLength(t.record.size, std::uint64_t(part))))
            t.verified[part] = false;
}

} // namespace

Result<> saveStateFile(const QString &path, const StateData &state)
{
    QJsonArray transfers;
    for (const TransferState &t : state.transfers)
        transfers.append(toJson(t));
    const QJsonObject root{{QStringLiteral("version"), StateVersion},
                           {QStringLiteral("userHash"), toHex(state.userHash)},
                           {QStringLiteral("transfers"), transfers}};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return Error{QStringLiteral("cannot write ED2K state file %1: %2").arg(path, file.errorString())};
    file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    if (!file.commit())
        return Error{QStringLiteral("cannot write ED2K state file %1: %2").arg(path, file.errorString())};
    return {};
}

Result<std::optional<StateData>> loadStateFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return std::optional<StateData>();
    if (!file.open(QIODevice::ReadOnly))
        return Error{QStringLiteral("cannot read ED2K state file %1: %2").arg(path, file.errorString())};
    if (file.size() > MaxStateFileSize)
        return Error{QStringLiteral("corrupt ED2K state file %1: too large").arg(path)};
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject())
        return Error{QStringLiteral("corrupt ED2K state file %1: %2").arg(path, parseError.errorString())};
    const QJsonObject root = doc.object();
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (!version.isDouble())
        return Error{QStringLiteral("corrupt ED2K state file %1: no version").arg(path)};
    if (version.toInt() != StateVersion)
        return Error{QStringLiteral("ED2K state file %1 has version %2; this program reads version %3")
                         .arg(path, QString::number(version.toDouble()), QString::number(StateVersion))};
    StateData state;
    const auto userHash = digestFromHex(root.value(QStringLiteral("userHash")).toString());
    if (!userHash)
        return Error{QStringLiteral("corrupt ED2K state file %1: bad user hash").arg(path)};
    state.userHash = *userHash;
    for (const QJsonValue &v : root.value(QStringLiteral("transfers")).toArray()) {
        auto transfer = fromJson(v.toObject());
        if (!transfer)
            return Error{transfer.error() + QStringLiteral(" in ") + path};
        trimToDataFile(transfer.value());
        state.transfers.append(std::move(transfer.value()));
    }
    return std::optional<StateData>(std::move(state));
}

} // namespace ed2k
