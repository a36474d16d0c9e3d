#include "sftp_known_hosts.h"

#include "download_errors.h"
#include "durable_file.h"
#include "strict_json.h"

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

SftpKnownHosts::SftpKnownHosts(QString folder) : m_folder(std::move(folder)) {}

QString SftpKnownHosts::filePath() const
{
    return QDir(m_folder).filePath(fileName);
}

std::optional<QString> SftpKnownHosts::trusted(const QString &hostKey) const
{
    const auto value = StrictJson::member(readMembers(filePath()), hostKey);
    if (!value || value->typeId() != QMetaType::QString)
        return std::nullopt;
    return value->toString();
}

void SftpKnownHosts::trust(const QString &hostKey, const QString &fingerprint) const
{
    errno = 0;
    if (!QDir().mkpath(m_folder))
        throw FileSystemError::fromErrno(QStringLiteral("Cannot create folder"), m_folder);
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
