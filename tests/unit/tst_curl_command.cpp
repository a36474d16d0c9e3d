#include "curl_command.h"
#include "curl_failure.h"
#include "curl_head.h"
#include "engine/download_errors.h"
#include "temp_folder.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QtTest>

namespace {

// An executable (or, with executable false, a plain) file named curl in a new folder.
QString makeCurl(const QString &folder, bool executable = true)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("curl"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n") < 0)
        return {};
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

QString kindOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkError &) {
        return QStringLiteral("network");
    } catch (const TlsError &) {
        return QStringLiteral("tls");
    } catch (const StateError &) {
        return QStringLiteral("state");
    } catch (...) {
        return QStringLiteral("other");
    }
}

QString messageOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const DownloadError &error) {
        return error.message();
    }
}

} // namespace

class TestCurlCommand : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("sslRequired");
        QTest::newRow("ftp") << "ftp://host/a.bin" << false;
        QTest::newRow("ftps keeps its scheme, no extra argument") << "ftps://host/a.bin" << false;
        QTest::newRow("ftpes") << "ftpes://host/a.bin" << true;
        QTest::newRow("ftpes in upper case") << "FTPES://host/a.bin" << true;
        QTest::newRow("credentials") << "ftpes://someone:s3cret@host/a.bin" << true;
    }

    void arguments()
    {
        QFETCH(QString, link);
        QFETCH(bool, sslRequired);
        QStringList expected{"--disable",   "--config",          "-",         "--fail",       "--silent",
                             "--show-error", "--proto",          "ftp,ftps",  "--proto-redir", "ftp,ftps",
                             "--connect-timeout", "20",          "--max-time", "0",            "--ftp-pasv"};
        if (sslRequired)
            expected << "--ssl-reqd";
        // A transfer that gets no byte for the stall time ends instead of waiting for ever.
        expected << "--speed-limit" << "1" << "--speed-time" << "45";
        expected << "--continue-at" << "-" << "--output" << "/downloads/a.bin.veltpart";
        const QStringList arguments =
            CurlCommand::arguments(QUrl(link), QStringLiteral("/downloads/a.bin.veltpart"), std::chrono::seconds(45));
        QCOMPARE(arguments, expected);
        // The link and its credentials travel on standard input only.
        QVERIFY(!arguments.join(QLatin1Char(' ')).contains(QLatin1String("host")));
        QVERIFY(!arguments.join(QLatin1Char(' ')).contains(QLatin1String("s3cret")));
    }

    void headArguments_data() { arguments_data(); }

    void headArguments()
    {
        QFETCH(QString, link);
        QFETCH(bool, sslRequired);
        // A look at a silent server gives up after the connect time and the stall time.
        QStringList expected{"--disable",   "--config",          "-",         "--fail",       "--silent",
                             "--show-error", "--proto",          "ftp,ftps",  "--proto-redir", "ftp,ftps",
                             "--connect-timeout", "20",          "--max-time", "65",           "--ftp-pasv"};
        if (sslRequired)
            expected << "--ssl-reqd";
        expected << "--head" << "--remote-time";
        const QStringList arguments = CurlCommand::headArguments(QUrl(link), std::chrono::seconds(45));
        QCOMPARE(arguments, expected);
        QVERIFY(!arguments.join(QLatin1Char(' ')).contains(QLatin1String("host")));
        QVERIFY(!arguments.join(QLatin1Char(' ')).contains(QLatin1String("s3cret")));
    }

    void configText_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QVariant>("askedPassword"); // null: none asked for
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no user-info: one line") << "ftp://host:2121/dir/a%20b.bin" << QVariant()
                                                << QByteArray("url = \"ftp://host:2121/dir/a%20b.bin\"\n");
        QTest::newRow("ftps keeps its scheme") << "ftps://host/a.bin" << QVariant() << QByteArray("url = \"ftps://host/a.bin\"\n");
        QTest::newRow("ftpes becomes ftp; a user alone gets an empty password, not a prompt")
            << "ftpes://someone@host/a.bin" << QVariant() << QByteArray("url = \"ftp://host/a.bin\"\nuser = \"someone:\"\n");
        QTest::newRow("password percent-decoded, quote and backslash escaped")
            << "ftp://someone:pa%22s%5Cs%3Aw@host/a.bin" << QVariant()
            << QByteArray("url = \"ftp://host/a.bin\"\nuser = \"someone:pa\\\"s\\\\s:w\"\n");
        QTest::newRow("line feed and carriage return removed from the user line")
            << "ftp://some%0Aone:pa%0D%0Ass@host/a.bin" << QVariant()
            << QByteArray("url = \"ftp://host/a.bin\"\nuser = \"someone:pass\"\n");
        QTest::newRow("non-ASCII password as UTF-8") << "ftp://u:%C3%A9t%C3%A9@host/a.bin" << QVariant()
                                                     << QByteArray("url = \"ftp://host/a.bin\"\nuser = \"u:\xc3\xa9t\xc3\xa9\"\n");
        QTest::newRow("an asked password joins the name, escaped like one in the link")
            << "ftp://some%20one@host/a.bin" << QVariant(QStringLiteral("pa\"ss\\:w"))
            << QByteArray("url = \"ftp://host/a.bin\"\nuser = \"some one:pa\\\"ss\\\\:w\"\n");
        QTest::newRow("an empty answer is an empty password")
            << "ftp://someone@host/a.bin" << QVariant(QStringLiteral(""))
            << QByteArray("url = \"ftp://host/a.bin\"\nuser = \"someone:\"\n");
    }

    void configText()
    {
        QFETCH(QString, link);
        QFETCH(QVariant, askedPassword);
        QFETCH(QByteArray, expected);
        std::optional<FtpLogin> login = FtpLogin::fromUrl(QUrl(link));
        if (askedPassword.isValid())
            login->password = askedPassword.toString();
        QCOMPARE(CurlCommand::configText(QUrl(link), login), expected);
    }

    void escape_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "abc" << "abc";
        QTest::newRow("backslash doubled before quotes are escaped") << "a\\\"b" << "a\\\\\\\"b";
        QTest::newRow("line breaks removed") << "a\r\nb\nc\r" << "abc";
    }

    void escape()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(CurlCommand::escape(value), expected);
    }

    void head_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<std::optional<qint64>>("size");
        QTest::addColumn<std::optional<qint64>>("modified");
        QTest::newRow("SIZE and MDTM answered")
            << QByteArray("Last-Modified: Wed, 16 Dec 2026 00:44:48 GMT\r\nContent-Length: 100000\r\nAccept-ranges: bytes\r\n")
            << std::optional<qint64>(100000) << std::optional<qint64>(1797381888);
        QTest::newRow("neither answered") << QByteArray("Accept-ranges: bytes\r\n") << std::optional<qint64>()
                                          << std::optional<qint64>();
        QTest::newRow("beyond 4 GiB, names in another case, a day below ten")
            << QByteArray("content-length: 5000000000\r\nLAST-MODIFIED: Tue, 05 Jan 2021 07:08:09 GMT\r\n")
            << std::optional<qint64>(5000000000) << std::optional<qint64>(1609830489);
        QTest::newRow("values that are not a size and a time")
            << QByteArray("Content-Length: -1\r\nLast-Modified: yesterday\r\n") << std::optional<qint64>()
            << std::optional<qint64>();
    }

    void head()
    {
        QFETCH(QByteArray, output);
        QFETCH(std::optional<qint64>, size);
        QFETCH(std::optional<qint64>, modified);
        const CurlHead head = CurlHead::parse(output);
        QCOMPARE(head.size, size);
        QCOMPARE(head.modified, modified);
    }

    void findProgram_data()
    {
        QTest::addColumn<bool>("preferredExists");
        QTest::addColumn<QStringList>("pathEntries"); // "rel", "abs", "plain" (not executable), "empty"
        QTest::addColumn<QString>("expected");        // "preferred", "abs", or "" for none
        QTest::newRow("the preferred program first") << true << QStringList{"abs"} << "preferred";
        QTest::newRow("else the first absolute PATH entry with curl") << false << QStringList{"plain", "abs"} << "abs";
        QTest::newRow("relative and empty entries are never searched")
            << false << QStringList{"rel", "empty"} << "";
        QTest::newRow("nothing anywhere") << false << QStringList{} << "";
    }

    void findProgram()
    {
        QFETCH(bool, preferredExists);
        QFETCH(QStringList, pathEntries);
        QFETCH(QString, expected);
        TempFolder folder;
        const QString workingFolder = QDir::currentPath();
        const auto restore = qScopeGuard([&] { QDir::setCurrent(workingFolder); });
        CurlCommand::Location location;
        location.preferred = folder.filePath(QStringLiteral("preferred/curl"));
        if (preferredExists)
            makeCurl(folder.filePath(QStringLiteral("preferred")));
        QStringList entries;
        for (const QString &entry : pathEntries) {
            if (entry == QLatin1String("rel")) {
                // A relative folder that holds curl, reached from the working folder.
                QDir::setCurrent(folder.path());
                makeCurl(folder.filePath(QStringLiteral("rel")));
                entries << QStringLiteral("rel");
            } else if (entry == QLatin1String("empty")) {
                makeCurl(folder.path());
                entries << QString();
            } else {
                makeCurl(folder.filePath(entry), entry != QLatin1String("plain"));
                entries << folder.filePath(entry);
            }
        }
        location.searchPath = entries.join(QLatin1Char(':'));
        const auto found = CurlCommand::findProgram(location);
        if (expected.isEmpty())
            QCOMPARE(found, std::nullopt);
        else if (expected == QLatin1String("preferred"))
            QCOMPARE(found, location.preferred);
        else
            QCOMPARE(found, folder.filePath(expected + QStringLiteral("/curl")));
    }

    void failure_data()
    {
        QTest::addColumn<int>("exitCode"); // -1: ended by a signal
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("connection refused") << 7 << "curl: (7) Failed to connect\n" << "network"
                                            << "curl: (7) Failed to connect";
        QTest::newRow("timed out") << 28 << "curl: (28) Timeout" << "network" << "curl: (28) Timeout";
        QTest::newRow("no byte for the stall time")
            << 28 << "curl: (28) Operation too slow. Less than 1 bytes/sec transferred the last 2 seconds\n"
            << "network" << "curl: (28) Operation too slow. Less than 1 bytes/sec transferred the last 2 seconds";
        QTest::newRow("unknown authority") << 60 << "  curl: (60) SSL certificate problem\nMore details\n"
                                           << "tls" << "curl: (60) SSL certificate problem\nMore details";
        // The server's refusal, not a certificate's: the server offers no TLS at all.
        QTest::newRow("TLS refused on an explicit-TLS link") << 64 << "curl: (64) Requested SSL level failed"
                                                             << "state" << "curl: (64) Requested SSL level failed";
        QTest::newRow("login refused") << 67 << "curl: (67) Access denied: 530" << "state"
                                       << "curl: (67) Access denied: 530";
        QTest::newRow("silent failure") << 78 << " \n" << "state" << curlSilentFailureMessage;
        QTest::newRow("ended by a signal") << -1 << "" << "state" << curlSilentFailureMessage;
    }

    void failure()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, errorText);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const auto failure = curlFailure(exitCode < 0 ? std::nullopt : std::optional<int>(exitCode), errorText);
        QCOMPARE(kindOf(failure), kind);
        QCOMPARE(messageOf(failure), message);
    }
};

QTEST_GUILESS_MAIN(TestCurlCommand)
#include "tst_curl_command.moc"
