// veltridge-get --sync-preview, run as a user runs it: one line per link, what sync would share
// about a task of it or why it stays here, with nothing sent and no account.

#include "temp_folder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

namespace {

struct Outcome
{
    int exitCode = -1;
    QStringList lines;
    QString err;
};

Outcome runPreview(const QStringList &links, const QString &home)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A profile of its own: the preview must neither need nor touch one.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELTRIDGE_GET_PATH), QStringList{QStringLiteral("--sync-preview")} + links);
    if (!process.waitForFinished(60000))
        return {};
    Outcome outcome;
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.lines = out.split(QLatin1Char('\n'));
    if (outcome.lines.constLast().isEmpty())
        outcome.lines.removeLast();
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

} // namespace

class TstSyncPreview : public QObject
{
    Q_OBJECT

private slots:
    // Each row: a link, and the line it gets ("withheld" rows: the reason; "shared" rows: the
    // locator of the summary).
    void oneLinePerLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("detail");

        const QString hash = QStringLiteral("c12fe1c06bba254a9dc9f519b335aa7c1367a88a");
        QTest::newRow("https public") << QStringLiteral("https://mirror.example.org/pub/file.iso") << QStringLiteral("shared")
                                      << QStringLiteral("https://mirror.example.org/pub/file.iso");
        QTest::newRow("https with a query") << QStringLiteral("https://mirror.example.org/file.iso?sig=abc")
                                            << QStringLiteral("withheld") << QStringLiteral("query string");
        QTest::newRow("http with credentials") << QStringLiteral("http://me:pw@mirror.example.org/file.iso")
                                               << QStringLiteral("withheld") << QStringLiteral("credentials in the link");
        QTest::newRow("private address") << QStringLiteral("http://192.168.1.20/share/film.mkv")
                                         << QStringLiteral("withheld") << QStringLiteral("private address");
        QTest::newRow("local name") << QStringLiteral("http://nas.local/film.mkv") << QStringLiteral("withheld")
                                    << QStringLiteral("local host name");
        QTest::newRow("private marker") << QStringLiteral("https://cdn.example.org/session/film.mkv")
                                        << QStringLiteral("withheld") << QStringLiteral("private marker in the path");
        QTest::newRow("ftp with a user name") << QStringLiteral("ftp://me@ftp.example.org/pub/a.iso")
                                              << QStringLiteral("shared") << QStringLiteral("ftp://ftp.example.org/pub/a.iso");
        QTest::newRow("sftp with a user name") << QStringLiteral("sftp://me@files.example.org/home/a.iso")
                                               << QStringLiteral("shared")
                                               << QStringLiteral("sftp://files.example.org/home/a.iso");
        QTest::newRow("magnet with name and tracker")
            << QStringLiteral("magnet:?xt=urn:btih:%1&dn=Film&tr=udp%3A%2F%2Ftracker.example.org%3A6969%2Fannounce")
                   .arg(hash.toUpper())
            << QStringLiteral("shared") << QStringLiteral("magnet:?xt=urn:btih:") + hash;
        QTest::newRow("magnet with a private tracker")
            << QStringLiteral("magnet:?xt=urn:btih:%1&tr=http%3A%2F%2F10.0.0.2%2Fannounce").arg(hash)
            << QStringLiteral("withheld") << QStringLiteral("tracker not public");
        QTest::newRow("ed2k file link")
            << QStringLiteral("ed2k://|file|Film.avi|734003200|0123456789ABCDEF0123456789ABCDEF|/")
            << QStringLiteral("shared")
            << QStringLiteral("ed2k://|file|Film.avi|734003200|0123456789ABCDEF0123456789ABCDEF|/");
        QTest::newRow("ed2k link with sources")
            << QStringLiteral("ed2k://|file|Film.avi|734003200|0123456789ABCDEF0123456789ABCDEF|/|sources,10.0.0.1:4662|/")
            << QStringLiteral("withheld") << QStringLiteral("not a plain ed2k file link");
        QTest::newRow("playlist") << QStringLiteral("https://live.example.org/stream.m3u8") << QStringLiteral("withheld")
                                  << QStringLiteral("protocol not shared");
        QTest::newRow("not a link") << QStringLiteral("gopher://example.org/a") << QStringLiteral("withheld")
                                    << QStringLiteral("not a link this program downloads");
    }

    void oneLinePerLink()
    {
        QFETCH(QString, link);
        QFETCH(QString, verdict);
        QFETCH(QString, detail);

        TempFolder home;
        const Outcome outcome = runPreview({link}, home.path());
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.lines.size(), 1);
        const QStringList fields = outcome.lines.first().split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 2);
        QCOMPARE(fields.at(0), verdict);
        if (verdict == QLatin1String("withheld")) {
            QCOMPARE(fields.at(1), detail);
            return;
        }
        QJsonParseError error;
        const QJsonObject summary = QJsonDocument::fromJson(fields.at(1).toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(summary.value(QStringLiteral("source_locator")).toString(), detail);
        QCOMPARE(summary.value(QStringLiteral("status")).toString(), QStringLiteral("queued"));
        QVERIFY(summary.value(QStringLiteral("task_id")).isString());
        // The user name, a magnet's name and its tracker never appear.
        for (const char *dropped : {"me@", "Film&", "tracker"})
            QVERIFY2(!fields.at(1).contains(QLatin1String(dropped)), qPrintable(fields.at(1)));
    }

    // Several links: their lines in order; no profile is made and nothing is contacted.
    void severalLinksNothingSent()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        const QString local = QStringLiteral("http://127.0.0.1:%1/a.iso").arg(listener.serverPort());
        TempFolder home;
        const Outcome outcome =
            runPreview({QStringLiteral("https://mirror.example.org/a.iso"), local, QStringLiteral("https://x.example.org/b?c")},
                       home.path());
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.lines.size(), 3);
        QVERIFY(outcome.lines.at(0).startsWith(QLatin1String("shared\t{\"task_id\":")));
        QCOMPARE(outcome.lines.at(1), QStringLiteral("withheld\tprivate address"));
        QCOMPARE(outcome.lines.at(2), QStringLiteral("withheld\tquery string"));
        QVERIFY(!listener.hasPendingConnections());
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void withoutLinks()
    {
        TempFolder home;
        const Outcome outcome = runPreview({}, home.path());
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY(outcome.lines.isEmpty());
        QVERIFY(outcome.err.contains(QLatin1String("--sync-preview")));
    }
};

QTEST_GUILESS_MAIN(TstSyncPreview)
#include "tst_sync_preview.moc"
