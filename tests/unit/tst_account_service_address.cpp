// The account service's address: what the user may choose, and its file beside the preferences.

#include "account_service.h"
#include "temp_folder.h"

#include <QFile>
#include <QtTest>

// Each test passes a support folder to AccountServiceAddress's static functions, so every test
// stands alone and relies only on its own temporary folder.
class TstAccountServiceAddress : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("accepted"); // empty: refused
        QTest::newRow("https origin") << "https://accounts.example.org/" << "https://accounts.example.org/";
        // The expected text has no spaces, so parse must trim whitespace around the address before
        // checking it.
        QTest::newRow("https with port and path, spaces around")
            << "  https://example.org:8443/veltridge/ " << "https://example.org:8443/veltridge/";
        QTest::newRow("http") << "http://accounts.example.org/" << "";
        QTest::newRow("ftp") << "ftp://accounts.example.org/" << "";
        QTest::newRow("no scheme") << "accounts.example.org" << "";
        QTest::newRow("no host") << "https:///path" << "";
        // Credentials in the address are refused even though the scheme is https.
        QTest::newRow("user information") << "https://user:pw@example.org/" << "";
        QTest::newRow("query") << "https://example.org/?a=1" << "";
        QTest::newRow("empty") << "" << "";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, accepted);
        const auto parsed = AccountServiceAddress::parse(text);
        // A refusal is the QString alternative of the returned variant, and its message must not
        // be empty.
        if (accepted.isEmpty()) {
            QVERIFY(std::holds_alternative<QString>(parsed));
            QVERIFY(!std::get<QString>(parsed).isEmpty());
        } else {
            QVERIFY(std::holds_alternative<QUrl>(parsed));
            // The check compares toString() output, so an accepted address must come back exactly
            // as written in the accepted column.
            QCOMPARE(std::get<QUrl>(parsed).toString(), accepted);
        }
    }

    void httpIsRefusedByName()
    {
        const auto parsed = AccountServiceAddress::parse(QStringLiteral("http://accounts.example.org/"));
        QVERIFY(std::get<QString>(parsed).contains(QStringLiteral("https://")));
    }

    void buildDefaultIsHttps()
    {
        const QUrl url = AccountServiceAddress::buildDefault();
        // The build's default must pass the same checks as an address the user types.
        QVERIFY(std::holds_alternative<QUrl>(AccountServiceAddress::parse(url.toString())));
    }

    // The choice lasts across starts, until reset; the file is the user's alone.
    void savedChoiceIsLoaded()
    {
        TempFolder folder;
        const QString support = folder.filePath(QStringLiteral("support"));
        // With nothing saved yet, load falls back to the build default.
        QCOMPARE(AccountServiceAddress::load(support), AccountServiceAddress::buildDefault());
        const QUrl chosen(QStringLiteral("https://accounts.example.org:8443/"));
        AccountServiceAddress::save(support, chosen);
        QCOMPARE(AccountServiceAddress::load(support), chosen);
        const QString file = QDir(support).filePath(AccountServiceAddress::fileName);
        // The saved file must be unreadable to group and others.
        QCOMPARE(QFile::permissions(file) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        // Once save returns, no file with the ".pending" suffix may be left beside the saved one.
        QVERIFY(!QFile::exists(file + QStringLiteral(".pending")));
        AccountServiceAddress::reset(support);
        QCOMPARE(AccountServiceAddress::load(support), AccountServiceAddress::buildDefault());
        // A second reset with no file present is only called, not checked: it must simply not fail
        // or crash.
        AccountServiceAddress::reset(support); // nothing left to reset
    }

    void unusableFileFallsBackToTheBuild_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("https://elsewhere.example.org/");
        QTest::newRow("http written by hand") << QByteArray("{\"base_url\":\"http://elsewhere.example.org/\"}");
        QTest::newRow("no address") << QByteArray("{\"other\":1}");
    }

    void unusableFileFallsBackToTheBuild()
    {
        QFETCH(QByteArray, content);
        TempFolder folder;
        // The file goes straight into the folder that load is then given, under the service's own
        // file name.
        QFile file(folder.filePath(AccountServiceAddress::fileName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Bad JSON, an http address and a missing base_url key all give the build default rather
        // than an error.
        QCOMPARE(AccountServiceAddress::load(folder.path()), AccountServiceAddress::buildDefault());
    }
};

QTEST_GUILESS_MAIN(TstAccountServiceAddress)
#include "tst_account_service_address.moc"
