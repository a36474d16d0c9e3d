// What of a task may leave the machine: the summary of a task with a public link, reduced to
// what another device needs to start the same download, and nothing for any other task.

#include "safe_task_metadata.h"

#include "store/download_task.h"
#include "torrent_catalog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Forty hex digits in upper case. The magnet rows put this form in the link, while every expected
// locator is built from the lower-case copy, so each passing row also checks that the hex hash is
// lowercased.
const QString hashUpper = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
const QString hashLower = hashUpper.toLower();
// The one locator expected from most magnet rows: the hash alone, with no name or tracker
// parameters.
const QString magnetLocator = QStringLiteral("magnet:?xt=urn:btih:") + hashLower;
// Thirty-two hex digits in mixed case. Row 134 expects the ED2K link back unchanged, so the case
// of the hash is neither refused nor normalised.
const QString md4 = QStringLiteral("0123456789abcdef0123456789ABCDEF");

// A single-file torrent's metadata, private or not.
std::optional<TorrentCatalog> catalogOf(bool isPrivate)
{
    // A bencoded info dictionary whose closing 'e' is held back, so that row 25 can still add the
    // private flag inside it.
    QByteArray info = "d6:lengthi1e4:name1:a12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaa";
    if (isPrivate)
        info += "7:privatei1e";
    // The info dictionary is closed only here, after the optional private entry. Placing that
    // entry after the 'e' would put it outside the dictionary.
    info += "e";
    // The dictionary is wrapped in an outer one under the info key. The result is nullopt if the
    // bytes do not parse, and initTestCase checks for that.
    return TorrentCatalog::fromMetadata("d4:info" + info + "e");
}

// Gives every row the same identity, times, status and size, so summaryMembers can compare the
// whole JSON text and the other tests differ only in protocol, source and name.
DownloadTask taskOf(const QString &protocol, const QString &source, const QString &name = QStringLiteral("file.iso"))
{
    DownloadTask task;
    task.id = QStringLiteral("1765000000000000-42");
    task.protocol = protocol;
    task.source = source;
    task.displayName = name;
    task.createdAt = Timestamp(std::chrono::microseconds(1765000000123999));
    // The same truncation: 1765000100456001 µs becomes 1765000100456 ms in the summary.
    task.updatedAt = Timestamp(std::chrono::microseconds(1765000100456001));
    task.status = DownloadStatus::paused;
    // Set here so total_size has a number. sizeNotKnownYet resets it to test the null case.
    task.bytesTotal = 4096;
    return task;
}

} // namespace

enum class Catalog { none, open, privateFlag };
// Needed before QTest::addColumn<Catalog> and QFETCH can carry this enum through the data table.
Q_DECLARE_METATYPE(Catalog)

class TstSafeTaskMetadata : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(catalogOf(false));
        // The private variant must parse and must report the flag; otherwise the "private torrent"
        // rows would pass or fail for the wrong reason.
        QVERIFY(catalogOf(true) && catalogOf(true)->isPrivate());
    }

    // Each row: a task of one protocol and link, what its summary's locator is (empty: none
    // is made) and why it stays here.
    void reducesOrWithholds_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("source");
        QTest::addColumn<Catalog>("catalog");
        // An empty locator means the task is withheld. A non-empty one is the exact source_locator
        // the summary must carry.
        QTest::addColumn<QString>("locator");
        QTest::addColumn<QString>("reason");

        const QString bt = QStringLiteral("bittorrent");
        // Upper-case hash in the link; the locators the rows expect use the lower-case form.
        const QString magnet = QStringLiteral("magnet:?xt=urn:btih:") + hashUpper;
        const QString tracker = QStringLiteral("&tr=") +
            QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("http://tracker.example.org/announce")));
        auto trackerOf = [](const QString &url) {
            return QStringLiteral("&tr=") + QString::fromLatin1(QUrl::toPercentEncoding(url));
        };
        // An empty string serves both as "withheld" in the locator column and as "no reason" in
        // the reason column.
        const QString none;

        // Magnet links: only the hash leaves, never the name or the trackers.
        QTest::newRow("magnet xt dn tr") << bt << magnet + "&dn=Holiday%20Film" + tracker << Catalog::none
                                         << magnetLocator << none;
        // With no dn or tr to drop, the locator is still rebuilt from the lower-case hash rather
        // than copied from the link.
        QTest::newRow("magnet xt only") << bt << magnet << Catalog::none << magnetLocator << none;
        // Trackers whose path is "/" or empty (row 87) are accepted, unlike the scrape path at row
        // 103.
        QTest::newRow("magnet udp tracker at root")
            << bt << magnet + trackerOf(QStringLiteral("udp://tracker.example.org:6969/")) << Catalog::none
            << magnetLocator << none;
        QTest::newRow("magnet tracker without path")
            << bt << magnet + trackerOf(QStringLiteral("udp://tracker.example.org:6969")) << Catalog::none
            << magnetLocator << none;
        // The whole magnet is withheld instead of dropping the unknown key: xl and ws refuse,
        // while dn and tr (row 81) are dropped.
        QTest::newRow("magnet, other key") << bt << magnet + "&xl=4096" << Catalog::none << none
                                           << QStringLiteral("magnet parameter");
        QTest::newRow("magnet, web seed") << bt << magnet + "&ws=http%3A%2F%2Fexample.org%2Ff" << Catalog::none
                                          << none << QStringLiteral("magnet parameter");
        // A 32-hex-digit segment in the tracker path refuses the task, the same rule publicUrls
        // checks at row 310.
        QTest::newRow("magnet, tracker path with 32 hex digits")
            << bt << magnet + trackerOf(QStringLiteral("http://tracker.example.org/0123456789abcdef0123456789abcdef/announce"))
            << Catalog::none << none << QStringLiteral("tracker");
        QTest::newRow("magnet, tracker with a passkey query")
            << bt << magnet + trackerOf(QStringLiteral("http://tracker.example.org/announce?passkey=abc")) << Catalog::none
            << none << QStringLiteral("tracker");
        QTest::newRow("magnet, tracker on a private address")
            << bt << magnet + trackerOf(QStringLiteral("http://192.168.1.5/announce")) << Catalog::none << none
            << QStringLiteral("tracker");
        QTest::newRow("magnet, tracker path other than announce")
            << bt << magnet + trackerOf(QStringLiteral("http://tracker.example.org/scrape")) << Catalog::none << none
            << QStringLiteral("tracker");
        QTest::newRow("magnet, tracker with a user name")
            << bt << magnet + trackerOf(QStringLiteral("http://me@tracker.example.org/announce")) << Catalog::none
            << none << QStringLiteral("tracker");
        // Two encoded spaces make a tracker value that is not a usable URL.
        QTest::newRow("magnet, tracker not a URL") << bt << magnet + "&tr=%20%20" << Catalog::none << none
                                                   << QStringLiteral("tracker");
        // Thirty-two base32 characters instead of forty hex digits. With no catalog there is no
        // hex hash to share; with one (row 114), the catalog's info hash is used.
        QTest::newRow("magnet, base32 hash, no catalog")
            << bt << QStringLiteral("magnet:?xt=urn:btih:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA") << Catalog::none << none
            << QStringLiteral("no info hash");
        QTest::newRow("magnet, base32 hash, catalog")
            << bt << QStringLiteral("magnet:?xt=urn:btih:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA") << Catalog::open
            << QStringLiteral("magnet:?xt=urn:btih:") + catalogOf(false)->infoHash() << none;
        // One digit too many is refused rather than truncated to forty.
        QTest::newRow("magnet, hash of 41 digits") << bt << magnet + "0" << Catalog::none << none
                                                  << QStringLiteral("no info hash");
        // The private flag in the catalog withholds even a magnet whose own hash is valid.
        QTest::newRow("magnet of a private torrent") << bt << magnet << Catalog::privateFlag << none
                                                     << QStringLiteral("private torrent");
        // When both exist, the hex hash in the link wins: the locator is the link's hash, not
        // catalogOf(false)->infoHash().
        QTest::newRow("magnet with the catalog's hash differing") << bt << magnet << Catalog::open << magnetLocator
                                                                  << none;
        // Torrent files: the catalog's hash, as a magnet link.
        QTest::newRow("torrent link, public")
            << bt << QStringLiteral("https://example.org/files/a.torrent") << Catalog::open
            << QStringLiteral("magnet:?xt=urn:btih:") + catalogOf(false)->infoHash() << none;
        // A web link to a .torrent file is never passed on. Only the catalog hash can leave, and a
        // private catalog stops even that.
        QTest::newRow("torrent link, private") << bt << QStringLiteral("https://example.org/files/a.torrent")
                                               << Catalog::privateFlag << none << QStringLiteral("private torrent");
        // A local torrent path gives no hash of its own, so without a catalog nothing can be
        // shared.
        QTest::newRow("torrent file, metadata not fetched") << bt << QStringLiteral("/home/me/a.torrent")
                                                            << Catalog::none << none << QStringLiteral("no info hash");

        // ED2K: a plain file link and nothing else.
        const QString ed2k = QStringLiteral("ed2k://|file|Film.avi|734003200|") + md4 + "|/";
        // A plain file link is shared exactly as written.
        QTest::newRow("ed2k file link") << QStringLiteral("ed2k") << ed2k << Catalog::none << ed2k << none;
        // chopped(1) removes the final '/' so the sources field continues the link. Any field past
        // the file link refuses it.
        QTest::newRow("ed2k with sources") << QStringLiteral("ed2k")
                                           << ed2k.chopped(1) + "sources,10.0.0.1:4662|/" << Catalog::none << none
                                           << QStringLiteral("ed2k file link");
        QTest::newRow("ed2k with a part hash") << QStringLiteral("ed2k")
                                               << ed2k + "p=" + md4 + "|/" << Catalog::none << none
                                               << QStringLiteral("ed2k file link");
        // No trimming is done: a single trailing line feed makes the link fail the file-link
        // check.
        QTest::newRow("ed2k, trailing line feed") << QStringLiteral("ed2k") << ed2k + "\n" << Catalog::none << none
                                                  << QStringLiteral("ed2k file link");
        // Sixteen hex digits, half the 32 that row 134 accepts.
        QTest::newRow("ed2k, short hash") << QStringLiteral("ed2k")
                                          << QStringLiteral("ed2k://|file|a|1|0123456789abcdef|/") << Catalog::none
                                          << none << QStringLiteral("ed2k file link");
        QTest::newRow("ed2k server link") << QStringLiteral("ed2k")
                                          << QStringLiteral("ed2k://|server|203.0.113.5|4661|/") << Catalog::none
                                          << none << QStringLiteral("ed2k file link");

        // HTTP, FTP, SFTP: public links without credentials.
        const QString http = QStringLiteral("http");
        QTest::newRow("https public") << http << QStringLiteral("https://example.org/pub/file.iso") << Catalog::none
                                      << QStringLiteral("https://example.org/pub/file.iso") << none;
        QTest::newRow("https with a query") << http << QStringLiteral("https://example.org/file.iso?sig=1")
                                            << Catalog::none << none << QStringLiteral("query string");
        // A bare '?' with nothing after it already counts as a query.
        QTest::newRow("https with an empty query") << http << QStringLiteral("https://example.org/file.iso?")
                                                   << Catalog::none << none << QStringLiteral("query string");
        QTest::newRow("https with a fragment") << http << QStringLiteral("https://example.org/file.iso#part")
                                               << Catalog::none << none << QStringLiteral("fragment");
        // For http a user name alone withholds the task. For ftp (row 164) and sftp (row 177) a
        // bare user name is stripped and the rest shared.
        QTest::newRow("http with a user name") << http << QStringLiteral("http://me@example.org/file.iso")
                                               << Catalog::none << none << QStringLiteral("credentials in the link");
        QTest::newRow("http with a password") << http << QStringLiteral("http://me:pw@example.org/file.iso")
                                              << Catalog::none << none << QStringLiteral("credentials in the link");
        QTest::newRow("ftp with a user name") << QStringLiteral("ftp") << QStringLiteral("ftp://me@example.org/pub/f.iso")
                                              << Catalog::none << QStringLiteral("ftp://example.org/pub/f.iso") << none;
        QTest::newRow("ftp with user and password")
            << QStringLiteral("ftp") << QStringLiteral("ftp://me:pw@example.org/pub/f.iso") << Catalog::none << none
            << QStringLiteral("credentials in the link");
        // An empty password still counts as a password, so the task is withheld rather than
        // stripped.
        QTest::newRow("ftp with an empty password")
            << QStringLiteral("ftp") << QStringLiteral("ftp://me:@example.org/pub/f.iso") << Catalog::none << none
            << QStringLiteral("credentials in the link");
        // The colon is percent-encoded, yet the row expects the credential refusal, not a stripped
        // user name.
        QTest::newRow("ftp, encoded colon in the user name")
            << QStringLiteral("ftp") << QStringLiteral("ftp://me%3Apw@example.org/pub/f.iso") << Catalog::none << none
            << QStringLiteral("credentials in the link");
        QTest::newRow("ftp without user") << QStringLiteral("ftp") << QStringLiteral("ftp://example.org/pub/f.iso")
                                          << Catalog::none << QStringLiteral("ftp://example.org/pub/f.iso") << none;
        QTest::newRow("sftp with a user name")
            << QStringLiteral("sftp") << QStringLiteral("sftp://me@files.example.org:2222/home/f.iso") << Catalog::none
            << QStringLiteral("sftp://files.example.org:2222/home/f.iso") << none;
        QTest::newRow("sftp with a password")
            << QStringLiteral("sftp") << QStringLiteral("sftp://me:pw@files.example.org/home/f.iso") << Catalog::none
            << none << QStringLiteral("credentials in the link");
        // The protocol column says http, but the file link has no host, so it stops on "no host"
        // whatever the protocol.
        QTest::newRow("file scheme in an http task") << http << QStringLiteral("file:///etc/passwd") << Catalog::none
                                                     << none << QStringLiteral("no host");
        QTest::newRow("gopher scheme") << http << QStringLiteral("gopher://example.org/file") << Catalog::none << none
                                       << QStringLiteral("scheme");
        // A space inside the host makes the link invalid before any public-link rule runs.
        QTest::newRow("not a URL") << http << QStringLiteral("http://exa mple.org/file") << Catalog::none << none
                                   << QStringLiteral("not a valid link");
        QTest::newRow("backslash") << http << QStringLiteral("http://example.org/a\\b") << Catalog::none << none
                                   << QStringLiteral("not a valid link");
        // A tab in the path is refused in the same way as the backslash in row 189.
        QTest::newRow("control character") << http << QStringLiteral("http://example.org/a\tb") << Catalog::none
                                           << none << QStringLiteral("not a valid link");

        // Other protocols never leave.
        QTest::newRow("hls") << QStringLiteral("hls") << QStringLiteral("https://example.org/live.m3u8")
                             << Catalog::none << none << QStringLiteral("protocol not shared");
        // Refused by protocol alone, although its link is a public https URL.
        QTest::newRow("metalink") << QStringLiteral("metalink") << QStringLiteral("https://example.org/a.meta4")
                                  << Catalog::none << none << QStringLiteral("protocol not shared");
    }

    void reducesOrWithholds()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, source);
        QFETCH(Catalog, catalog);
        QFETCH(QString, locator);
        QFETCH(QString, reason);

        // Each row varies only protocol and source; the name stays the default "file.iso", which
        // passes the display-name rules.
        const DownloadTask task = taskOf(protocol, source);
        // Maps the enum to the metadata: none gives no catalog, otherwise the private flag follows
        // privateFlag.
        const std::optional<TorrentCatalog> facts =
            catalog == Catalog::none ? std::nullopt : catalogOf(catalog == Catalog::privateFlag);
        // The review carries both the optional summary and the reason. safeTaskMetadata is checked
        // against it so that the two entry points cannot disagree.
        const TaskMetadataReview review = reviewTaskMetadata(task, facts);
        const std::optional<QJsonObject> summary = safeTaskMetadata(task, facts);
        // Both calls must agree on whether a summary exists before the rest of the row is checked.
        QCOMPARE(summary.has_value(), review.summary.has_value());
        if (locator.isEmpty()) {
            // On failure, prints the summary that leaked so the row shows what was not withheld.
            QVERIFY2(!summary, qPrintable(QJsonDocument(summary.value_or(QJsonObject())).toJson()));
            // Also fails when the reason is empty, unless the row's reason is itself empty.
            QVERIFY2(review.reason.contains(reason), qPrintable(review.reason));
            return;
        }
        QVERIFY2(summary, qPrintable(review.reason));
        // A shared summary carries no reason text at all.
        QCOMPARE(review.reason, QString());
        QCOMPARE(summary->value(QStringLiteral("source_locator")).toString(), locator);
        // Expected type per protocol: bittorrent tasks are always shared as magnet, ed2k as ed2k,
        // and every other passing protocol as url.
        const QString sourceType = protocol == QStringLiteral("bittorrent") ? QStringLiteral("magnet")
                                 : protocol == QStringLiteral("ed2k")       ? QStringLiteral("ed2k")
                                                                            : QStringLiteral("url");
        QCOMPARE(summary->value(QStringLiteral("source_type")).toString(), sourceType);
        // Nothing of the original link that the locator dropped shows anywhere in the summary.
        const QByteArray text = QJsonDocument(*summary).toJson(QJsonDocument::Compact);
        // Each string comes from a part a locator drops: the dn name, the tracker host, and the
        // user info. None may survive in any member of the compact JSON.
        for (const char *secret : {"Holiday", "tracker", "me@", "me:"})
            QVERIFY2(!text.contains(secret), text.constData());
    }

    // The summary's members, their order and values.
    void summaryMembers()
    {
        const DownloadTask task = taskOf(QStringLiteral("http"), QStringLiteral("https://example.org/a.iso"));
        // Called with no catalog; an http task does not need one.
        const std::optional<QJsonObject> summary = safeTaskMetadata(task, std::nullopt);
        QVERIFY(summary);
        // Exactly nine members, so an added field would fail here before the text comparison.
        QCOMPARE(summary->keys().size(), 9);
        QCOMPARE(QJsonDocument(*summary).toJson(QJsonDocument::Compact),
                 QByteArray("{\"created_at\":1765000000123,\"display_name\":\"file.iso\",\"protocol\":\"http\","
                            "\"source_locator\":\"https://example.org/a.iso\",\"source_type\":\"url\","
                            "\"status\":\"paused\",\"task_id\":\"1765000000000000-42\",\"total_size\":4096,"
                            "\"updated_at\":1765000100456}"));
        // QJsonObject sorts its keys; the order a request carries comes from summaryText.
        QCOMPARE(summaryText(*summary),
                 QByteArray("{\"task_id\":\"1765000000000000-42\",\"protocol\":\"http\",\"display_name\":\"file.iso\","
                            "\"source_type\":\"url\",\"source_locator\":\"https://example.org/a.iso\","
                            "\"total_size\":4096,\"created_at\":1765000000123,\"updated_at\":1765000100456,"
                            "\"status\":\"paused\"}"));
    }

    void sizeNotKnownYet()
    {
        DownloadTask task = taskOf(QStringLiteral("http"), QStringLiteral("https://example.org/a.iso"));
        // Clears the optional size, as for a task whose length is not known yet.
        task.bytesTotal.reset();
        const std::optional<QJsonObject> summary = safeTaskMetadata(task, std::nullopt);
        QVERIFY(summary);
        // isNull is true only for an explicit JSON null, so this also checks the key is present
        // rather than missing or zero.
        QVERIFY(summary->value(QStringLiteral("total_size")).isNull());
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shared");

        QTest::newRow("plain") << QStringLiteral("Film (2024).mkv") << true;
        // QString length counts UTF-16 units, so the limit is 255 units; 256 (row 269) is refused.
        QTest::newRow("255 units") << QString(255, QLatin1Char('n')) << true;
        QTest::newRow("256 units") << QString(256, QLatin1Char('n')) << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
        QTest::newRow("line feed") << QStringLiteral("a\nb") << false;
        // A leading NUL and the unit separator 0x1f (row 274) refuse the name, as does the line
        // feed.
        QTest::newRow("NUL") << QString(QChar(0)) + "a" << false;
        QTest::newRow("unit separator") << QString(QChar(0x1f)) + "a" << false;
        // Space and DEL (0x7f) both pass, so in these rows only characters below 0x20 are refused.
        QTest::newRow("space and delete pass") << QString(QStringLiteral("a b")) + QChar(0x7f) << true;
    }

    // Only the name varies; the link is public, so the review is decided by the name alone.
    void displayNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, shared);
        const DownloadTask task = taskOf(QStringLiteral("http"), QStringLiteral("https://example.org/a.iso"), name);
        const TaskMetadataReview review = reviewTaskMetadata(task, std::nullopt);
        QCOMPARE(review.summary.has_value(), shared);
        if (!shared)
            QCOMPARE(review.reason, QStringLiteral("unsafe display name"));
    }

    // The public-link rules alone, in their order.
    void publicUrls_data()
    {
        QTest::addColumn<QString>("url");
        // Compared by substring, as in reducesOrWithholds.
        QTest::addColumn<QString>("reason"); // empty: public

        const QString ok;
        QTest::newRow("public name") << QStringLiteral("https://download.example.org/a.iso") << ok;
        // A port and a hyphen in a label are both accepted.
        QTest::newRow("port and hyphen") << QStringLiteral("http://my-mirror.example.net:8080/a.iso") << ok;
        QTest::newRow("no host") << QStringLiteral("http:///a.iso") << QStringLiteral("no host");
        QTest::newRow("user-info") << QStringLiteral("http://me@example.org/a") << QStringLiteral("credentials in the link");
        QTest::newRow("query") << QStringLiteral("https://example.org/a?x") << QStringLiteral("query string");
        QTest::newRow("fragment") << QStringLiteral("https://example.org/a#x") << QStringLiteral("fragment");
        // The private-marker pattern, anywhere in the decoded path, any case.
        for (const char *marker : {"token", "PassKey", "password", "credential", "SESSION", "signature",
                                   "authorization", "secret", "apikey", "api_key", "Api-Key"})
            QTest::newRow(qPrintable(QStringLiteral("marker ") + marker))
                << QStringLiteral("https://example.org/x/my%1s/a.iso").arg(QLatin1String(marker))
                << QStringLiteral("private marker");
        // The marker is matched after percent-decoding, so encoding a letter does not hide it.
        QTest::newRow("marker percent-encoded") << QStringLiteral("https://example.org/%73ession/a")
                                                << QStringLiteral("private marker");
        // Thirty-two hex digits in one segment count as a private marker; 31 (row 312) pass.
        QTest::newRow("32 hex digits") << QStringLiteral("https://example.org/d41d8cd98f00b204e9800998ecf8427e/a")
                                       << QStringLiteral("private marker");
        QTest::newRow("31 hex digits") << QStringLiteral("https://example.org/d41d8cd98f00b204e9800998ecf8427/a") << ok;
        // A run of 48 token characters is refused; 47 (row 315) pass.
        QTest::newRow("48 token characters") << QStringLiteral("https://example.org/") + QString(48, QLatin1Char('Z'))
                                             << QStringLiteral("private marker");
        QTest::newRow("47 token characters") << QStringLiteral("https://example.org/") + QString(47, QLatin1Char('Z')) << ok;
        QTest::newRow("2048 characters") << QStringLiteral("https://example.org/") + longPath(2048 - 20) << ok;
        QTest::newRow("2049 characters") << QStringLiteral("https://example.org/") + longPath(2049 - 20)
                                         << QStringLiteral("link too long");
        // Local names.
        QTest::newRow("localhost") << QStringLiteral("http://localhost/a") << QStringLiteral("local host name");
        // Host names are compared without regard to case.
        QTest::newRow("LOCALHOST") << QStringLiteral("http://LOCALHOST/a") << QStringLiteral("local host name");
        // A trailing dot is ignored, so "localhost." and "nas.local." (row 325) are refused like
        // their undotted forms.
        QTest::newRow("localhost, trailing dot") << QStringLiteral("http://localhost./a")
                                                 << QStringLiteral("local host name");
        QTest::newRow(".local") << QStringLiteral("http://nas.local/a") << QStringLiteral("local host name");
        QTest::newRow(".local, trailing dot") << QStringLiteral("http://nas.local./a") << QStringLiteral("local host name");
        QTest::newRow(".localhost") << QStringLiteral("http://app.localhost/a") << QStringLiteral("local host name");
        QTest::newRow(".internal") << QStringLiteral("http://files.corp.internal/a") << QStringLiteral("local host name");
        // A host with no dot is refused even though it is neither localhost nor a listed suffix.
        QTest::newRow("single label") << QStringLiteral("http://fileserver/a") << QStringLiteral("single-label");
        QTest::newRow("underscore") << QStringLiteral("http://my_host.example.org/a") << QStringLiteral("host name");
        // Suffixes match whole labels: ".locality" is not taken as ".local".
        QTest::newRow("locality is no suffix") << QStringLiteral("http://example.locality/a") << ok;
        // IPv4: the ranges refused, and their neighbours that pass.
        const QList<std::pair<const char *, bool>> v4 = {
            {"0.1.2.3", false},       {"1.1.1.1", true},        {"9.255.255.255", true},   {"10.0.0.1", false},
            {"10.255.255.255", false}, {"11.0.0.1", true},      {"100.63.255.255", true},  {"100.64.0.1", false},
            {"100.127.255.255", false}, {"100.128.0.1", true},  {"126.255.255.255", true}, {"127.0.0.1", false},
            {"127.255.255.254", false}, {"128.0.0.1", true},    {"169.253.1.1", true},     {"169.254.1.1", false},
            {"169.255.1.1", true},    {"172.15.255.255", true}, {"172.16.0.1", false},     {"172.31.255.255", false},
            {"172.32.0.1", true},     {"192.167.1.1", true},    {"192.168.0.1", false},    {"192.169.0.1", true},
            {"203.0.113.9", true},    {"223.255.255.255", true}, {"224.0.0.1", false},     {"239.1.1.1", false},
            {"240.0.0.1", false},     {"255.255.255.255", false},
        };
        for (const auto &[address, passes] : v4)
            QTest::newRow(address) << QStringLiteral("http://%1/a.iso").arg(QLatin1String(address))
                                   << (passes ? ok : QStringLiteral("private address"));
        QTest::newRow("IPv4 short form of 10.0.0.1") << QStringLiteral("http://10.1/a") << QStringLiteral("private address");
        // IPv6: global unicast only.
        QTest::newRow("IPv6 2001:db8::1") << QStringLiteral("http://[2001:db8::1]/a") << ok;
        // Together with the 2001:db8 row, the rows at 3fff::1, 4000::1 and 1fff::1 show that only
        // addresses in 2000::/3 pass.
        QTest::newRow("IPv6 3fff::1") << QStringLiteral("http://[3fff::1]/a") << ok;
        QTest::newRow("IPv6 4000::1") << QStringLiteral("http://[4000::1]/a") << QStringLiteral("private address");
        QTest::newRow("IPv6 1fff::1") << QStringLiteral("http://[1fff::1]/a") << QStringLiteral("private address");
        QTest::newRow("IPv6 loopback") << QStringLiteral("http://[::1]/a") << QStringLiteral("private address");
        QTest::newRow("IPv6 link-local") << QStringLiteral("http://[fe80::1]/a") << QStringLiteral("private address");
        QTest::newRow("IPv6 unique local") << QStringLiteral("http://[fd00::1]/a") << QStringLiteral("private address");
        QTest::newRow("IPv6 multicast") << QStringLiteral("http://[ff02::1]/a") << QStringLiteral("private address");
        // An IPv4-mapped address is refused when the IPv4 inside it is private.
        QTest::newRow("IPv4-mapped private") << QStringLiteral("http://[::ffff:10.0.0.1]/a")
                                             << QStringLiteral("private address");
    }

    void publicUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, reason);
        const QUrl parsed(url, QUrl::StrictMode);
        // Confirms the row's URL itself is valid, so any refusal comes from the public-link rules
        // and not from parsing.
        QVERIFY2(parsed.isValid(), qPrintable(parsed.errorString()));
        const std::optional<QString> problem = publicUrlProblem(parsed);
        // The boolean check must agree with the detailed one: true exactly when publicUrlProblem
        // returns nothing.
        QCOMPARE(safePublicUrl(parsed), reason.isEmpty());
        if (reason.isEmpty())
            QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
        else
            QVERIFY2(problem && problem->contains(reason), qPrintable(problem.value_or(QStringLiteral("public"))));
    }

private:
    // A path of `length` characters that carries no private marker.
    static QString longPath(int length)
    {
        QString path;
        // Repeats a short segment so that no segment holds a marker word, 32 hex digits or a
        // 48-character token run.
        while (path.size() < length)
            path += QStringLiteral("abc/");
        // Trims the last repetition so the path is exactly `length` characters.
        return path.left(length);
    }
};

// Runs the tests under QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstSafeTaskMetadata)
#include "tst_safe_task_metadata.moc"
