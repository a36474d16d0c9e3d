#include "sftp_known_hosts.h"

#include "engine/download_errors.h"
#include "files/durable_file.h"
#include "files/private_files.h"
#include "files/strict_json.h"

#include <QDir>
#include <QFile>

#include <cerrno>

namespace {

const QString writeFailure = QStringLiteral("Cannot write SFTP known hosts");

StrictJson::Members readMembers(const QString &path)
{
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists())
            return {};
        throw FileSystemError::fromErrno(QStringLiteral("Cannot read SFTP known hosts"), path);
    }
    const auto object = StrictJson::asObject(StrictJson::read(file.readAll()));
    if (!object)
        throw FormatError(QStringLiteral("SFTP known hosts file is not a JSON object"));
    return *object;
}

} // namespace

SftpKnownHosts::SftpKnownHosts(QString folder, QStringList alsoTrusted)
    : m_folder(std::move(folder)), m_alsoTrusted(std::move(alsoTrusted))
{
}

QString SftpKnownHosts::filePath() const
{
    return QDir(m_folder).filePath(fileName);
}

namespace {

std::optional<QString> fingerprintIn(const StrictJson::Members &members, const QString &hostKey)
{
    const auto value = StrictJson::member(members, hostKey);
    if (!value || value->typeId() != QMetaType::QString)
        return std::nullopt;
    return value->toString();
}

} // namespace

std::optional<QString> SftpKnownHosts::trusted(const QString &hostKey) const
{
    if (const auto own = fingerprintIn(readMembers(filePath()), hostKey))
        return own;
    for (const QString &folder : m_alsoTrusted) {
        try {
            if (const auto other = fingerprintIn(readMembers(QDir(folder).filePath(fileName)), hostKey))
                return other;
        } catch (const DownloadError &) {
            // Another program's broken file is its own business.
        }
    }
    return std::nullopt;
}

void SftpKnownHosts::trust(const QString &hostKey, const QString &fingerprint) const
{
    PrivateFiles::createFolder(m_folder, QStringLiteral("Cannot create folder"));
    StrictJson::Members members = readMembers(filePath());
    const auto existing = std::find_if(members.begin(), members.end(),
                                       [&hostKey](const auto &member) { return member.first == hostKey; });
    if (existing != members.end())
        existing->second = fingerprint;
    else
        members.append({hostKey, fingerprint});
    static const DurableFile::Wording wording{writeFailure, writeFailure, writeFailure, writeFailure, writeFailure};
    DurableFile::replace(filePath(), filePath() + QStringLiteral(".pending"),
                         StrictJson::write(QVariant::fromValue(members)), wording);
}

QString hostKeyFingerprint(const QByteArray &sha256Digest)
{
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(sha256Digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}
