#include "engine/download_errors.h"
#include "links/link_router.h"

#include <QtTest>

namespace {

// Marks a row whose failure may carry any message (the Base64 and UTF-8 decoders' own).
const QString anyMessage = QStringLiteral("<any>");

enum class Base64Form { standard, urlSafe, unpadded };

QString thunder(const QByteArray &decoded, Base64Form form = Base64Form::standard, const QString &prefix = "thunder://")
{
    QByteArray encoded = decoded.toBase64();
    if (form == Base64Form::urlSafe)
        encoded = decoded.toBase64(QByteArray::Base64UrlEncoding);
    if (form == Base64Form::unpadded)
        encoded = decoded.toBase64(QByteArray::OmitTrailingEquals);
    return prefix + QString::fromLatin1(encoded);
}

QByteArray wrapped(const QString &inner)
{
    return "AA" + inner.toUtf8() + "ZZ";
}

void routes(const char *name, const QString &input, const QString &protocol, const QString &normalized = QString())
{
    QTest::newRow(name) << input << (normalized.isNull() ? input : normalized) << protocol << QString();
}

void fails(const char *name, const QString &input, const QString &message)
{
    QTest::newRow(name) << input << QString() << QString() << message;
}

} // namespace

class LinkRouterTest : public QObject
{
    Q_OBJECT

private slots:
    void routing_data();
    void routing();
    void decodedUserInfo_data();
    void decodedUserInfo();
    void passwordsKeptOutOfLinks_data();
    void passwordsKeptOutOfLinks();
    void routeTakesPasswordsOutByProtocol_data();
    void routeTakesPasswordsOutByProtocol();
    void protocolTableNamesEachProtocolOnce();
};

void LinkRouterTest::routing_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("normalized"); // checked only for rows that route
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("error");

    const QString iso = QStringLiteral("https://example.test/files/a.iso?x=1");

    // Tidying.
    routes("white space around", " \t" + iso + " \r\n", "http", iso);
    routes("full-width colon", QStringLiteral("https\uFF1A//example.test/files/a.iso?x=1"), "http", iso);
    routes("full-width colon before a thunder wrapper",
           thunder(wrapped(iso), Base64Form::standard, QStringLiteral("thunder\uFF1A//")), "http", iso);

    // The thunder:// wrapper.
    routes("thunder https", thunder(wrapped(iso)), "http", iso);
    routes("thunder upper case", thunder(wrapped(iso), Base64Form::standard, "THUNDER://"), "http", iso);
    routes("thunder mixed case", thunder(wrapped(iso), Base64Form::standard, "ThUnDeR://"), "http", iso);
    routes("thunder with white space around", "  " + thunder(wrapped(iso)) + "\n", "http", iso);
    routes("thunder inner ftp", thunder(wrapped("ftp://example.test/pub/a.iso")), "ftp",
           "ftp://example.test/pub/a.iso");
    routes("thunder inner ed2k", thunder(wrapped("ed2k://|file|a.iso|10|0123456789ABCDEF0123456789ABCDEF|/")), "ed2k",
           "ed2k://|file|a.iso|10|0123456789ABCDEF0123456789ABCDEF|/");
    routes("thunder inner scheme in upper case", thunder(wrapped("HTTP://example.test/a.iso")), "http",
           "HTTP://example.test/a.iso");
    // "~~~" and "???" encode to '+' and '/', so the URL-safe form really differs.
    const QString unusual = QStringLiteral("https://example.test/~~~/a.iso?q=???");
    QVERIFY(thunder(wrapped(unusual), Base64Form::urlSafe).contains(QRegularExpression("[-_]")));
    routes("thunder url-safe alphabet", thunder(wrapped(unusual), Base64Form::urlSafe), "http", unusual);
    QVERIFY(thunder(wrapped(iso)).endsWith('='));
    routes("thunder missing padding", thunder(wrapped(iso), Base64Form::unpadded), "http", iso);
    fails("thunder inner sftp", thunder(wrapped("sftp://user@example.test/a.iso")), "Unsupported thunder:// target");
    fails("thunder inner magnet", thunder(wrapped("magnet:?xt=urn:btih:00")), "Unsupported thunder:// target");
    fails("thunder inner not a uri", thunder(wrapped("http://[::1")), "Unsupported thunder:// target");
    fails("thunder empty inner", thunder("AAZZ"), "Unsupported thunder:// target");
    fails("thunder missing ZZ", thunder("AA" + iso.toUtf8()), "Invalid thunder:// wrapper");
    fails("thunder missing AA", thunder(iso.toUtf8() + "ZZ"), "Invalid thunder:// wrapper");
    fails("thunder lower-case wrapper", thunder("aa" + iso.toUtf8() + "zz"), "Invalid thunder:// wrapper");
    // A byte-order mark is part of the decoded text, so the wrapper does not start with "AA".
    fails("thunder byte-order mark", thunder("\xEF\xBB\xBF" + wrapped(iso)), "Invalid thunder:// wrapper");
    fails("thunder empty payload", "thunder://", "Invalid thunder:// wrapper");
    fails("thunder broken base64", "thunder://QUF!aHR0cHM6Ly9leGFtcGxl", anyMessage);
    fails("thunder base64 of impossible length", "thunder://QUFhd", anyMessage);
    fails("thunder non-ascii in base64", QStringLiteral("thunder://QUF\u00E9aHR0"), anyMessage);
    fails("thunder invalid utf-8", thunder("AA\xFF\xFEhttps://example.test/a.isoZZ"), anyMessage);
    fails("thunder overlong utf-8", thunder("AAhttps://example.test/\xC0\xAF" "a.isoZZ"), anyMessage);
    fails("thunder truncated utf-8", thunder("AAhttps://example.test/\xE2\x82ZZ"), anyMessage);

    // Peer-to-peer links.
    routes("magnet", "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", "bittorrent");
    // Schemes are case-insensitive; the engines get them in lower case.
    routes("magnet upper case", "MAGNET:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", "bittorrent",
           "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    routes("magnet capitalised", "Magnet:?xt=urn:btih:00", "bittorrent", "magnet:?xt=urn:btih:00");
    routes("ed2k", "ed2k://|file|a.iso|10|0123456789ABCDEF0123456789ABCDEF|/", "ed2k");
    routes("ed2k upper case", "ED2K://|file|A.iso|10|0123456789ABCDEF0123456789ABCDEF|/", "ed2k",
           "ed2k://|file|A.iso|10|0123456789ABCDEF0123456789ABCDEF|/");
    routes("thunder inner ed2k in upper case",
           thunder(wrapped("ED2K://|file|a.iso|10|0123456789ABCDEF0123456789ABCDEF|/")), "ed2k",
           "ed2k://|file|a.iso|10|0123456789ABCDEF0123456789ABCDEF|/");
    fails("magnet-like scheme", "magnetic:?xt=urn:btih:00", "Unsupported source scheme");

    // Local .torrent files.
    routes("drive path with backslashes", "C:\\Users\\me\\Downloads\\a.TORRENT", "bittorrent");
    routes("drive path with slashes", "d:/films/a.torrent", "bittorrent");
    routes("UNC path", "\\\\server\\share\\a.Torrent", "bittorrent");
    routes("root path", "/home/me/a.torrent", "bittorrent");
    fails("drive path to an iso", "C:\\Users\\me\\Downloads\\a.iso", "Unsupported source scheme");
    fails("root path to an iso", "/home/me/a.iso", "Unsupported source scheme");
    fails("drive letter without separator", "C:a.torrent", "Unsupported source scheme");
    fails("UNC path without share", "\\\\server\\a.torrent", "Unsupported source scheme");

    // HTTP and HTTPS by path.
    routes("https file", "https://example.test/files/a.iso", "http");
    routes("http upper-case scheme", "HTTP://example.test/files/a.iso", "http");
    routes("m3u8 with query", "https://example.test/live/index.m3u8?token=a.iso", "hls");
    routes("m3u8 upper case", "https://example.test/live/INDEX.M3U8", "hls");
    routes("m3u8 only in query", "https://example.test/play?list=index.m3u8", "http");
    routes("m3u8 only in fragment", "https://example.test/play#index.m3u8", "http");
    routes("meta4", "https://example.test/a.meta4", "metalink");
    routes("metalink", "http://example.test/a.Metalink?mirror=1", "metalink");
    routes("https torrent", "https://example.test/a.torrent", "bittorrent");
    routes("torrent only in query", "https://example.test/get?f=a.torrent", "http");

    // Other schemes.
    routes("ftp", "ftp://example.test/pub/a.iso", "ftp");
    routes("ftps", "FTPS://example.test/pub/a.iso", "ftp");
    routes("ftpes", "ftpes://example.test/pub/a.iso", "ftp");
    routes("sftp with user", "sftp://alice@example.test/home/alice/a.iso", "sftp");
    fails("gopher", "gopher://example.test/1/a", "Unsupported source scheme");
    fails("file", "file:///home/me/a.iso", "Unsupported source scheme");
    fails("no scheme", "example.test/files/a.iso", "Unsupported source scheme");
    fails("empty", "", "Unsupported source scheme");
    fails("blank", "   ", "Unsupported source scheme");

    // Texts that are not URIs.
    fails("unclosed IPv6 host", "http://[::1", "Invalid source");
    fails("port not a number", "http://example.test:port/a.iso", "Invalid source");
    fails("space in host", "https://exa mple.test/a.iso", "Invalid source");
}

void LinkRouterTest::routing()
{
    QFETCH(QString, input);
    QFETCH(QString, normalized);
    QFETCH(QString, protocol);
    QFETCH(QString, error);

    QString actualProtocol;
    QString actualError;
    try {
        const LinkRoute route = LinkRouter::route(input);
        if (!normalized.isNull())
            QCOMPARE(route.link, normalized);
        actualProtocol = route.protocolId();
    } catch (const FormatError &failure) {
        actualError = failure.message();
        QVERIFY2(!actualError.isEmpty(), "a format error without a message");
    } catch (const std::exception &failure) {
        QFAIL(qPrintable(QStringLiteral("not a format error: %1").arg(QString::fromUtf8(failure.what()))));
    }

    QCOMPARE(actualProtocol, protocol);
    if (error == anyMessage)
        QVERIFY2(!actualError.isEmpty(), "expected a format error");
    else
        QCOMPARE(actualError, error);
}

void LinkRouterTest::decodedUserInfo_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("userInfo");

    QTest::newRow("user") << "sftp://alice@example.test/a.iso" << "alice";
    QTest::newRow("user and password") << "sftp://alice:secret@example.test:2222/a.iso" << "alice:secret";
    QTest::newRow("empty password") << "sftp://alice:@example.test/a.iso" << "alice:";
    QTest::newRow("percent-encoded colon") << "sftp://alice%3Asecret@example.test/a.iso" << "alice:secret";
    QTest::newRow("percent-encoded utf-8") << "sftp://%E5%BC%A0@example.test/" << QStringLiteral("\u5F20");
    QTest::newRow("'@' inside the user-info") << "sftp://alice@corp:pw@example.test/" << "alice@corp:pw";
    QTest::newRow("empty user-info") << "sftp://@example.test/a.iso" << "";
    QTest::newRow("no user-info") << "sftp://example.test/a.iso" << "";
    QTest::newRow("'@' in path only") << "sftp://example.test/home/a@b.iso" << "";
    QTest::newRow("'@' in query only") << "sftp://example.test?to=a@b" << "";
    QTest::newRow("'@' in fragment only") << "sftp://example.test#a@b" << "";
    QTest::newRow("'://' only in query") << "sftp:/home?next=sftp://alice@example.test" << "";
    QTest::newRow("user and '://' in query") << "sftp://alice@example.test/?next=ftp://bob@x" << "alice";
    QTest::newRow("not a url") << "alice@example.test" << "";
}

void LinkRouterTest::decodedUserInfo()
{
    QFETCH(QString, url);
    QFETCH(QString, userInfo);
    QCOMPARE(LinkRouter::decodedUserInfo(url), userInfo);
}

void LinkRouterTest::passwordsKeptOutOfLinks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");    // as messages show it
    QTest::addColumn<QString>("stored");   // as a task stores it
    QTest::addColumn<QString>("password"); // what the secret store keeps; "-" for none

    QTest::newRow("password") << "ftp://alice:s3cr3t@example.test/pub/a.iso" << "ftp://alice:***@example.test/pub/a.iso"
                              << "ftp://alice@example.test/pub/a.iso" << "s3cr3t";
    QTest::newRow("encoded password") << "ftps://alice:p%40ss%3Aw@example.test:2121/a"
                                      << "ftps://alice:***@example.test:2121/a" << "ftps://alice@example.test:2121/a"
                                      << "p@ss:w";
    QTest::newRow("encoded colon") << "ftp://alice%3Asecret@example.test/a" << "ftp://***@example.test/a"
                                   << "ftp://alice@example.test/a" << "secret";
    QTest::newRow("empty password") << "ftp://alice:@example.test/a" << "ftp://alice:***@example.test/a"
                                    << "ftp://alice@example.test/a" << "";
    QTest::newRow("'@' in the password") << "ftp://alice:a@b@example.test/a" << "ftp://alice:***@example.test/a"
                                         << "ftp://alice@example.test/a" << "a@b";
    QTest::newRow("user only") << "ftp://alice@example.test/a" << "ftp://alice@example.test/a"
                               << "ftp://alice@example.test/a" << "-";
    QTest::newRow("no user-info") << "ftp://example.test/a?x=b:c@d" << "ftp://example.test/a?x=b:c@d"
                                  << "ftp://example.test/a?x=b:c@d" << "-";
    QTest::newRow("unknown scheme") << "ftpx://alice:s3cr3t@example.test/a" << "ftpx://alice:***@example.test/a"
                                    << "ftpx://alice@example.test/a" << "s3cr3t";
    QTest::newRow("not a url") << "alice:s3cr3t@example.test" << "alice:s3cr3t@example.test"
                               << "alice:s3cr3t@example.test" << "-";
}

void LinkRouterTest::passwordsKeptOutOfLinks()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QFETCH(QString, stored);
    QFETCH(QString, password);
    QCOMPARE(LinkRouter::redacted(url), shown);
    const LinkRouter::SeparatedPassword separated = LinkRouter::separatePassword(url);
    QCOMPARE(separated.link, stored);
    QCOMPARE(separated.password.value_or(QStringLiteral("-")), password);
}

void LinkRouterTest::routeTakesPasswordsOutByProtocol_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("link");     // as the route carries it on to the task
    QTest::addColumn<QString>("password"); // what the route took out; "-" for none

    // FTP keeps it in the secret store, SFTP refuses a link with one; both need it out of the
    // link before anything stores or shows it.
    QTest::newRow("ftp") << " FTP://alice:s3cr3t@example.test/a.iso" << "FTP://alice@example.test/a.iso" << "s3cr3t";
    QTest::newRow("ftpes") << "ftpes://alice:p%40ss@example.test/a" << "ftpes://alice@example.test/a" << "p@ss";
    QTest::newRow("sftp") << "sftp://alice:pw@example.test/a" << "sftp://alice@example.test/a" << "pw";
    QTest::newRow("ftp without one") << "ftp://alice@example.test/a" << "ftp://alice@example.test/a" << "-";
    // HTTP's engine reads the user-info in the link itself.
    QTest::newRow("https keeps it") << "https://alice:pw@example.test/a" << "https://alice:pw@example.test/a" << "-";
}

void LinkRouterTest::routeTakesPasswordsOutByProtocol()
{
    QFETCH(QString, input);
    QFETCH(QString, link);
    QFETCH(QString, password);
    const LinkRoute route = LinkRouter::route(input);
    QCOMPARE(route.link, link);
    QCOMPARE(route.password.value_or(QStringLiteral("-")), password);
}

void LinkRouterTest::protocolTableNamesEachProtocolOnce()
{
    const QList<Protocol> all{Protocol::http,       Protocol::hls,  Protocol::metalink, Protocol::bittorrent,
                              Protocol::ed2k,       Protocol::ftp,  Protocol::sftp};
    QSet<QString> ids;
    for (const Protocol protocol : all) {
        const ProtocolTraits &traits = traitsOf(protocol);
        QVERIFY(traits.protocol == protocol);
        QCOMPARE(protocolWithId(traits.id), std::optional(protocol));
        ids.insert(traits.id);
    }
    QCOMPARE(ids.size(), all.size());
    QCOMPARE(protocolWithId(QStringLiteral("gopher")), std::nullopt);
    QCOMPARE(protocolOfScheme(QStringLiteral("SFTP")), std::optional(Protocol::sftp));
    QCOMPARE(protocolOfScheme(QStringLiteral("gopher")), std::nullopt);
}

QTEST_GUILESS_MAIN(LinkRouterTest)
#include "tst_link_router.moc"
