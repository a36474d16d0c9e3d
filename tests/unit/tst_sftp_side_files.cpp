#include "engine/download_errors.h"
#include "sftp_known_hosts.h"
#include "sftp_state_file.h"
#include "temp_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

// The SFTP engine's own files: trusted host keys and the resume state.
class SftpSideFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void fingerprintIsUnpaddedBase64OfTheDigest()
    {
        // OpenSSH shows the SHA-256 of an empty input this way too.
        QCOMPARE(hostKeyFingerprint(QCryptographicHash::hash({}, QCryptographicHash::Sha256)),
                 QStringLiteral("SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"));
    }

    void knownHostsKeepEveryEntry()
    {
        TempFolder root;
        const QString folder = root.filePath(QStringLiteral("not/yet/there"));
        const SftpKnownHosts hosts(folder);
        QCOMPARE(hosts.trusted(QStringLiteral("a:22")), std::nullopt); // no file: nobody trusted
        hosts.trust(QStringLiteral("a:22"), QStringLiteral("SHA256:one"));
        hosts.trust(QStringLiteral("b:2222"), QStringLiteral("SHA256:two"));
        hosts.trust(QStringLiteral("a:22"), QStringLiteral("SHA256:three")); // replaced in place
        QCOMPARE(contentOf(hosts.filePath()), QByteArray(R"({"a:22":"SHA256:three","b:2222":"SHA256:two"})"));
        QCOMPARE(hosts.trusted(QStringLiteral("b:2222")), QStringLiteral("SHA256:two"));
        QCOMPARE(hosts.trusted(QStringLiteral("b:22")), std::nullopt);
        QVERIFY(!QFile::exists(hosts.filePath() + QStringLiteral(".pending")));
    }

    void knownHostsRefuseAnotherDocument_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("array") << QByteArray(R"(["a:22"])");
        QTest::newRow("broken") << QByteArray(R"({"a:22":)");
    }

    void knownHostsRefuseAnotherDocument()
    {
        QFETCH(QByteArray, text);
        TempFolder folder;
        const SftpKnownHosts hosts(folder.path());
        QVERIFY(writeText(hosts.filePath(), text));
        QVERIFY_THROWS_EXCEPTION(FormatError, hosts.trusted(QStringLiteral("a:22")));
        // Never overwritten by a trust decision either.
        QVERIFY_THROWS_EXCEPTION(FormatError, hosts.trust(QStringLiteral("a:22"), QStringLiteral("SHA256:x")));
        QCOMPARE(contentOf(hosts.filePath()), text);
    }

    void stateFileRoundTrip_data()
    {
        QTest::addColumn<std::optional<qint64>>("modified");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("with time") << std::optional<qint64>(1700000000)
                                   << QByteArray(R"({"path":"/srv/a b.iso","size":5000000000,"modified":1700000000})");
        QTest::newRow("without time") << std::optional<qint64>() << QByteArray(R"({"path":"/srv/a b.iso","size":5000000000,"modified":null})");
    }

    void stateFileRoundTrip()
    {
        QFETCH(std::optional<qint64>, modified);
        QFETCH(QByteArray, text);
        TempFolder folder;
        const QString path = folder.filePath(QStringLiteral("t.veltstate"));
        const SftpState state{QStringLiteral("/srv/a b.iso"), 5000000000, modified};
        SftpStateFile::write(path, state);
        QCOMPARE(contentOf(path), text);
        QCOMPARE(SftpStateFile::read(path), std::optional<SftpState>(state));
    }

    void stateFileOfAnotherFormIsNone_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not JSON") << QByteArray("{\"path\":");
        QTest::newRow("size missing") << QByteArray(R"({"path":"/a","modified":null})");
        QTest::newRow("size as text") << QByteArray(R"({"path":"/a","size":"5","modified":null})");
        QTest::newRow("modified missing") << QByteArray(R"({"path":"/a","size":5})");
        QTest::newRow("modified real") << QByteArray(R"({"path":"/a","size":5,"modified":1.5})");
        QTest::newRow("path number") << QByteArray(R"({"path":1,"size":5,"modified":null})");
    }

    void stateFileOfAnotherFormIsNone()
    {
        QFETCH(QByteArray, text);
        TempFolder folder;
        const QString path = folder.filePath(QStringLiteral("t.veltstate"));
        QVERIFY(writeText(path, text));
        QCOMPARE(SftpStateFile::read(path), std::nullopt);
        QCOMPARE(SftpStateFile::read(folder.filePath(QStringLiteral("missing"))), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(SftpSideFilesTest)
#include "tst_sftp_side_files.moc"
