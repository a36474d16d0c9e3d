#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The SFTP servers the user trusts: a JSON object in one file, "host:port" → fingerprint text.
// A missing file trusts nobody. The file is read afresh for every question, so several runs
// (and several programs) that trust hosts one after another all keep their entries. Files of
// other programs may be trusted too, read and never written (veltridge-get trusts the
// window's keys but keeps its own).
class SftpKnownHosts
{
public:
    // The file in `folder`, which trust() writes; the files of `alsoTrusted` folders are read.
    // (Not explicit: a folder alone is the common case.)
    SftpKnownHosts(QString folder, QStringList alsoTrusted = {});

    static inline const QString fileName = QStringLiteral("sftp_known_hosts_v1.json");

    // The fingerprint trusted for the key, if any (this program's own file first). Throws
    // FormatError when the own file holds something else than a JSON object, FileSystemError
    // when it cannot be read; another program's file that cannot be read trusts nobody.
    std::optional<QString> trusted(const QString &hostKey) const;

    // Stores (or replaces) the fingerprint for the key, durably; the folder is created when
    // missing. Throws like trusted(), or FileSystemError when it cannot write.
    void trust(const QString &hostKey, const QString &fingerprint) const;

    QString filePath() const;

private:
    QString m_folder;
    QStringList m_alsoTrusted;
};

// "SHA256:" and the unpadded standard Base64 of the SHA-256 digest of a host key blob.
QString hostKeyFingerprint(const QByteArray &sha256Digest);
