#include "engine/download_errors.h"
#include "ftp_resume.h"
#include "ftp_state_file.h"
#include "files/side_files.h"
#include "temp_folder.h"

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

const FtpState begun{QStringLiteral("/pub/a b.iso"), 5000000000, 1700000000};

FtpState with(std::optional<qint64> size, std::optional<qint64> modified)
{
    return {begun.path, size, modified};
}

} // namespace

// The FTP engine's resume state and the check that keeps a partial file to the remote file it
// came from.
class FtpResumeTest : public QObject
{
    Q_OBJECT

private slots:
    void stateFileRoundTrip_data()
    {
        QTest::addColumn<FtpState>("state");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("size and time") << begun
                                       << QByteArray(R"({"path":"/pub/a b.iso","size":5000000000,"modified":1700000000})");
        QTest::newRow("a server without SIZE or MDTM")
            << with(std::nullopt, std::nullopt) << QByteArray(R"({"path":"/pub/a b.iso","size":null,"modified":null})");
    }

    void stateFileRoundTrip()
    {
        QFETCH(FtpState, state);
        QFETCH(QByteArray, text);
        TempFolder folder;
        const QString path = folder.filePath(QStringLiteral("a.iso") + SideFile::state);
        FtpStateFile::write(path, state);
        QCOMPARE(contentOf(path), text);
        QCOMPARE(FtpStateFile::read(path), std::optional<FtpState>(state));
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("a.iso") + SideFile::statePending)));
    }

    void stateFileOfAnotherForm_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("broken") << QByteArray(R"({"path":"/a","size":)");
        QTest::newRow("a size that is not an integer") << QByteArray(R"({"path":"/a","size":"5","modified":null})");
        QTest::newRow("no time member") << QByteArray(R"({"path":"/a","size":5})");
        QTest::newRow("no path") << QByteArray(R"({"size":5,"modified":null})");
        QTest::newRow("an array") << QByteArray(R"(["/a",5,null])");
    }

    void stateFileOfAnotherForm()
    {
        QFETCH(QByteArray, text);
        TempFolder folder;
        const QString path = folder.filePath(QStringLiteral("state"));
        QVERIFY(writeText(path, text));
        QCOMPARE(FtpStateFile::read(path), std::nullopt);
    }

    void check_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<FtpState>("now");
        QTest::addColumn<QString>("refusal"); // empty: the resume goes on
        QTest::newRow("the same file") << qint64(100) << true << begun << QString();
        QTest::newRow("the whole file is there") << *begun.size << true << begun << QString();
        QTest::newRow("another size") << qint64(100) << true << with(*begun.size + 1, begun.modified)
                                      << FtpResume::changedMessage;
        QTest::newRow("another time") << qint64(100) << true << with(begun.size, *begun.modified + 1)
                                      << FtpResume::changedMessage;
        QTest::newRow("the time no longer answered") << qint64(100) << true << with(begun.size, std::nullopt)
                                                     << FtpResume::changedMessage;
        QTest::newRow("smaller than the partial data, without a record")
            << qint64(100) << false << with(99, begun.modified) << FtpResume::shrankMessage;
        QTest::newRow("no record") << qint64(100) << false << begun << FtpResume::missingMessage;
    }

    void check()
    {
        QFETCH(qint64, offset);
        QFETCH(bool, recorded);
        QFETCH(FtpState, now);
        QFETCH(QString, refusal);
        const std::optional<FtpState> record = recorded ? std::optional<FtpState>(begun) : std::nullopt;
        try {
            FtpResume::check(offset, record, now);
            QCOMPARE(QString(), refusal);
        } catch (const ResumeRefused &error) {
            QCOMPARE(error.message(), refusal);
        }
    }

    void beginRecordsOnlyWithoutData()
    {
        TempFolder folder;
        const QString target = folder.filePath(QStringLiteral("new/a.iso"));
        const QString statePath = target + SideFile::state;
        // No data yet: the folder is made and the remote file recorded, replacing a leftover.
        QCOMPARE(FtpResume::begin(target, begun), qint64(0));
        QCOMPARE(FtpStateFile::read(statePath), std::optional<FtpState>(begun));
        const FtpState other = with(5, std::nullopt);
        QCOMPARE(FtpResume::begin(target, other), qint64(0));
        QCOMPARE(FtpStateFile::read(statePath), std::optional<FtpState>(other));

        // With data, the record stays as it is and is checked.
        QVERIFY(writeText(target + SideFile::partial, "abc"));
        QCOMPARE(FtpResume::begin(target, other), qint64(3));
        QVERIFY_THROWS_EXCEPTION(ResumeRefused, FtpResume::begin(target, begun));
        QCOMPARE(FtpStateFile::read(statePath), std::optional<FtpState>(other));
        QVERIFY(QFile::remove(statePath));
        QVERIFY_THROWS_EXCEPTION(ResumeRefused, FtpResume::begin(target, other));
        QVERIFY(!QFile::exists(statePath));
    }
};

QTEST_GUILESS_MAIN(FtpResumeTest)
#include "tst_ftp_resume.moc"
