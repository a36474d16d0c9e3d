// The check the engine runs on an ED2K link before a task is added: the worker's own reason for
// every link it would refuse, nothing for one it takes.

#include "ed2k_link_check.h"

#include <QtTest>

namespace {

const QString Hash = QStringLiteral("0123456789abcdef0123456789ABCDEF");

QString fileLink(const QString &name, const QString &size = QStringLiteral("5000000"))
{
    return QStringLiteral("ed2k://|file|%1|%2|%3|/").arg(name, size, Hash);
}

} // namespace

class TestEd2kLinkCheck : public QObject {
    Q_OBJECT

private slots:
    void problems_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("problem"); // empty: the link is fine

        const QString invalidName = QStringLiteral("invalid ED2K filename");
        QTest::newRow("good link") << fileLink(QStringLiteral("movie.avi")) << QString();
        QTest::newRow("good link, encoded space") << fileLink(QStringLiteral("my%20movie.avi")) << QString();
        QTest::newRow("good link with sources")
            << fileLink(QStringLiteral("a.bin")) + QStringLiteral("|sources,127.0.0.1:4662|/") << QString();
        QTest::newRow("slash") << fileLink(QStringLiteral("dir/file.bin")) << invalidName;
        QTest::newRow("slash, encoded") << fileLink(QStringLiteral("dir%2Ffile.bin")) << invalidName;
        QTest::newRow("backslash") << fileLink(QStringLiteral("dir%5Cfile.bin")) << invalidName;
        QTest::newRow("dot dot") << fileLink(QStringLiteral("..")) << invalidName;
        QTest::newRow("climbs out") << fileLink(QStringLiteral("..%2F..%2Fescape.bin")) << invalidName;
        QTest::newRow("empty name") << fileLink(QString()) << invalidName;
        QTest::newRow("size 0") << fileLink(QStringLiteral("a.bin"), QStringLiteral("0"))
                                << QStringLiteral("invalid ED2K link: file size 0 out of range (1 to 274877906944 bytes)");
        QTest::newRow("bad hash") << QStringLiteral("ed2k://|file|a.bin|12|0123456789abcdef|/")
                                  << QStringLiteral("invalid ED2K link: the file hash must be 32 hexadecimal digits, "
                                                    "got \"0123456789abcdef\"");
        QTest::newRow("server link") << QStringLiteral("ed2k://|server|192.0.2.7|4661|/")
                                     << QStringLiteral("ED2K file link required");
    }

    void problems()
    {
        QFETCH(QString, link);
        QFETCH(QString, problem);
        const std::optional<QString> found = ed2kLinkProblem(link);
        if (problem.isEmpty())
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
        else
            QCOMPARE(found.value_or(QStringLiteral("(none)")), problem);
    }
};

QTEST_GUILESS_MAIN(TestEd2kLinkCheck)
#include "tst_ed2k_link_check.moc"
