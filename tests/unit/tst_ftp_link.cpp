#include "engine/download_errors.h"
#include "ftp_link.h"

#include <QtTest>

// How the FTP engine reads a link before anything reaches the network.
class FtpLinkTest : public QObject
{
    Q_OBJECT

private slots:
    void namesFolder_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("folder");
        QTest::newRow("a file") << "ftp://host/pub/a.bin" << false;
        QTest::newRow("a file reached through a folder's parent") << "ftp://host/pub/adir/../a.bin" << false;
        QTest::newRow("a name with dots") << "ftp://host/pub/..a" << false;
        QTest::newRow("a transfer type that is not a listing") << "ftp://host/pub/a.bin;type=i" << false;
        QTest::newRow("no path") << "ftp://host" << true;
        QTest::newRow("the root") << "ftps://host/" << true;
        QTest::newRow("a trailing slash") << "ftp://host/pub/adir/" << true;
        QTest::newRow("a trailing slash, encoded") << "ftp://host/pub/adir%2F" << true;
        QTest::newRow("the parent of a folder") << "ftp://host/pub/adir/.." << true;
        QTest::newRow("the parent, encoded") << "ftp://host/pub/adir/%2E%2e" << true;
        QTest::newRow("the folder itself") << "ftpes://host/pub/adir/." << true;
        QTest::newRow("a listing asked for by type") << "ftp://host/pub/a.bin;type=d" << true;
        QTest::newRow("the listing type in upper case") << "ftp://host/pub/a.bin;type=D" << true;
    }

    void namesFolder()
    {
        QFETCH(QString, link);
        QFETCH(bool, folder);
        QCOMPARE(FtpLink::namesFolder(QUrl(link)), folder);
        if (folder)
            QVERIFY_THROWS_EXCEPTION(StateError, FtpLink::parse(link));
        else
            QCOMPARE(FtpLink::parse(link), QUrl(link));
    }

    void parseRefusals_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("another scheme") << "sftp://host/a.bin" << "state" << FtpLink::unsupportedSchemeMessage;
        QTest::newRow("a folder") << "ftp://host/pub/" << "state" << FtpLink::folderMessage;
        QTest::newRow("no URL: shown without its user-info")
            << "ftp://someone:s3cret@host:99999/a.bin" << "format" << "Invalid URL: ftp://***@host:99999/a.bin";
    }

    void parseRefusals()
    {
        QFETCH(QString, link);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        try {
            FtpLink::parse(link);
            QFAIL("accepted");
        } catch (const FormatError &error) {
            QCOMPARE(QStringLiteral("format"), kind);
            QCOMPARE(error.message(), message);
        } catch (const StateError &error) {
            QCOMPARE(QStringLiteral("state"), kind);
            QCOMPARE(error.message(), message);
        }
    }

    void shown_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");
        QTest::newRow("password hidden") << "ftp://someone:s3cret@host/a.bin" << "ftp://someone:***@host/a.bin";
        QTest::newRow("encoded password hidden") << "ftps://u:p%40ss%3Aw@host:990/a.bin" << "ftps://u:***@host:990/a.bin";
        QTest::newRow("a user alone stays") << "ftp://someone@host/a.bin" << "ftp://someone@host/a.bin";
        QTest::newRow("no user-info") << "ftp://host/a%20b.bin" << "ftp://host/a b.bin";
        QTest::newRow("unparsable: all before the last @ goes")
            << "ftp://someone:s3@cret@host:99999/a.bin" << "ftp://***@host:99999/a.bin";
        QTest::newRow("unparsable without user-info") << "ftp://host:99999/a.bin" << "ftp://host:99999/a.bin";
    }

    void shown()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        QCOMPARE(FtpLink::shown(link), expected);
    }

    void login_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("anonymous");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QVariant>("password"); // invalid: none in the link
        QTest::newRow("anonymous") << "ftp://host/a.bin" << true << QString() << QVariant();
        QTest::newRow("a user alone: the password is asked for") << "ftp://some%20one@host/a.bin" << false
                                                                 << "some one" << QVariant();
        QTest::newRow("a stored password, decoded") << "ftp://u:p%40ss%3Aw@host/a.bin" << false << "u"
                                                    << QVariant(QStringLiteral("p@ss:w"));
        QTest::newRow("an empty password is one") << "ftp://u:@host/a.bin" << false << "u"
                                                  << QVariant(QStringLiteral(""));
    }

    void login()
    {
        QFETCH(QString, link);
        QFETCH(bool, anonymous);
        QFETCH(QString, user);
        QFETCH(QVariant, password);
        const std::optional<FtpLogin> login = FtpLogin::fromUrl(QUrl(link));
        QCOMPARE(!login, anonymous);
        if (anonymous)
            return;
        QCOMPARE(login->user, user);
        QCOMPARE(login->password.has_value(), password.isValid());
        QCOMPARE(login->password.value_or(QString()), password.toString());
    }

    void portAndFolderForm_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("folder");
        QTest::newRow("ftp") << "ftp://host/pub/a%20b.bin" << 21 << "ftp://host/pub/a%20b.bin/";
        QTest::newRow("ftpes") << "ftpes://host/a.bin" << 21 << "ftpes://host/a.bin/";
        QTest::newRow("ftps: implicit TLS") << "FTPS://host/a.bin" << 990 << "ftps://host/a.bin/";
        QTest::newRow("a port of its own") << "ftps://host:2990/a.bin" << 2990 << "ftps://host:2990/a.bin/";
    }

    void portAndFolderForm()
    {
        QFETCH(QString, link);
        QFETCH(int, port);
        QFETCH(QString, folder);
        QCOMPARE(FtpLink::port(QUrl(link)), port);
        QCOMPARE(FtpLink::asFolder(QUrl(link)).toString(QUrl::FullyEncoded), folder);
    }
};

QTEST_GUILESS_MAIN(FtpLinkTest)
#include "tst_ftp_link.moc"
