#include "engine/download_errors.h"
#include "hls_playlist.h"

#include <QtTest>

// Playlist reading without a network: variant choice, refusals and the segment list.
class HlsPlaylistTest : public QObject
{
    Q_OBJECT

private slots:
    void linesSplitAtEveryLineEnd();
    void malformedUtf8IsRefused();
    void chooseVariant_data();
    void chooseVariant();
    void checkMediaPlaylist_data();
    void checkMediaPlaylist();
    void segments_data();
    void segments();
};

void HlsPlaylistTest::linesSplitAtEveryLineEnd()
{
    QCOMPARE(HlsPlaylist::linesOf("a\nb\r\nc\rd"), (QStringList{"a", "b", "c", "d"}));
}

void HlsPlaylistTest::malformedUtf8IsRefused()
{
    QVERIFY_THROWS_EXCEPTION(FormatError, HlsPlaylist::linesOf("#EXTM3U\n\xff\xfe"));
}

void HlsPlaylistTest::chooseVariant_data()
{
    QTest::addColumn<QString>("master");
    QTest::addColumn<QString>("masterUrl");
    QTest::addColumn<QString>("expected"); // URL, or the refusal message

    const QString base = QStringLiteral("http://cdn.test/live/master.m3u8");
    QTest::newRow("highest wins") << "#EXT-X-STREAM-INF:BANDWIDTH=100\nlow.m3u8\n"
                                     "#EXT-X-STREAM-INF:BANDWIDTH=900\nhigh.m3u8\n"
                                  << base << "http://cdn.test/live/high.m3u8";
    QTest::newRow("first of equals") << "#EXT-X-STREAM-INF:BANDWIDTH=100\nlow.m3u8\n"
                                        "#EXT-X-STREAM-INF:BANDWIDTH=500\nfirst.m3u8\n"
                                        "#EXT-X-STREAM-INF:RESOLUTION=1x1,BANDWIDTH=500\nsecond.m3u8\n"
                                     << base << "http://cdn.test/live/first.m3u8";
    QTest::newRow("average bandwidth is not bandwidth")
        << "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=5000\navg.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=10\nreal.m3u8\n" << base
        << "http://cdn.test/live/real.m3u8";
    QTest::newRow("missing bandwidth counts as zero")
        << "#EXT-X-STREAM-INF:CODECS=\"avc1\"\nnone.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=1\none.m3u8\n" << base
        << "http://cdn.test/live/one.m3u8";
    QTest::newRow("tag on last line, comment or blank after it")
        << "#EXT-X-STREAM-INF:BANDWIDTH=9\n# comment\n#EXT-X-STREAM-INF:BANDWIDTH=8\n\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=1\nkept.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=99"
        << base << "http://cdn.test/live/kept.m3u8";
    QTest::newRow("separate audio") << "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"a.m3u8\"\n"
                                       "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"
                                    << base << "HLS with a separate audio playlist is not supported.";
    QTest::newRow("https master drops http variants")
        << "#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://other.test/v.m3u8\n" << "https://cdn.test/master.m3u8"
        << "No usable HLS variant.";
    QTest::newRow("http master may use https") << "#EXT-X-STREAM-INF:BANDWIDTH=1\nhttps://other.test/v.m3u8\n" << base
                                               << "https://other.test/v.m3u8";
    QTest::newRow("other schemes dropped") << "#EXT-X-STREAM-INF:BANDWIDTH=1\nftp://other.test/v.m3u8\n" << base
                                           << "No usable HLS variant.";
}

void HlsPlaylistTest::chooseVariant()
{
    QFETCH(QString, master);
    QFETCH(QString, masterUrl);
    QFETCH(QString, expected);

    const QStringList lines = HlsPlaylist::linesOf(master.toUtf8());
    QVERIFY(HlsPlaylist::isMaster(lines));
    try {
        QCOMPARE(HlsPlaylist::chooseVariant(lines, QUrl(masterUrl)).toString(), expected);
    } catch (const StateError &error) {
        QCOMPARE(error.message(), expected);
    }
}

void HlsPlaylistTest::checkMediaPlaylist_data()
{
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<QString>("message"); // empty: accepted

    QTest::newRow("finite") << "#EXTM3U\n#EXTINF:4,\na.ts\n#EXT-X-ENDLIST\n" << "";
    QTest::newRow("end tag with blanks") << "#EXTM3U\na.ts\n  #EXT-X-ENDLIST  \n" << "";
    QTest::newRow("live") << "#EXTM3U\n#EXTINF:4,\na.ts\n" << "Only finite HLS playlists are supported.";
    QTest::newRow("fmp4") << "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\na.m4s\n#EXT-X-ENDLIST\n"
                          << "Fragmented MP4 HLS is not supported yet.";
    QTest::newRow("aes") << "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\na.ts\n#EXT-X-ENDLIST\n"
                         << "Encrypted or DRM HLS is not supported.";
    QTest::newRow("key method none") << "#EXTM3U\n#EXT-X-KEY:METHOD=NONE\na.ts\n#EXT-X-ENDLIST\n" << "";
}

void HlsPlaylistTest::checkMediaPlaylist()
{
    QFETCH(QString, playlist);
    QFETCH(QString, message);
    try {
        HlsPlaylist::checkMediaPlaylist(HlsPlaylist::linesOf(playlist.toUtf8()));
        QVERIFY2(message.isEmpty(), "a playlist that must be refused was accepted");
    } catch (const StateError &error) {
        QCOMPARE(error.message(), message);
    }
}

void HlsPlaylistTest::segments_data()
{
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<QString>("playlistUrl");
    // URLs (a byte range written after one as " offset+length"), or one refusal message.
    QTest::addColumn<QStringList>("expected");

    const QString variant = QStringLiteral("http://cdn.test/720p/index.m3u8");
    QTest::newRow("relative to the variant")
        << "#EXTM3U\n#EXTINF:4,\nseg0.ts\n#EXTINF:4,\n  ../shared/seg1.ts  \n\n   \n#EXT-X-ENDLIST\n" << variant
        << QStringList{"http://cdn.test/720p/seg0.ts", "http://cdn.test/shared/seg1.ts"};
    QTest::newRow("insecure segment in https")
        << "#EXTM3U\nhttp://cdn.test/a.ts\n#EXT-X-ENDLIST\n" << "https://cdn.test/p.m3u8"
        << QStringList{"HTTPS HLS segment changed to an insecure source."};
    QTest::newRow("byte ranges, given and following on")
        << "#EXTM3U\n#EXT-X-BYTERANGE:100@0\nall.ts\n#EXT-X-BYTERANGE:50\nall.ts\n#EXT-X-BYTERANGE:7@1000\nall.ts\n"
           "other.ts\n#EXT-X-ENDLIST\n"
        << variant
        << QStringList{"http://cdn.test/720p/all.ts 0+100", "http://cdn.test/720p/all.ts 100+50",
                       "http://cdn.test/720p/all.ts 1000+7", "http://cdn.test/720p/other.ts"};
    const auto refusedRange = [&](const char *name, const char *tags) {
        QTest::newRow(name) << QStringLiteral("#EXTM3U\n%1#EXT-X-ENDLIST\n").arg(QLatin1String(tags)) << variant
                            << QStringList{"Invalid HLS segment list."};
    };
    refusedRange("byte range without offset first", "#EXT-X-BYTERANGE:100\nall.ts\n");
    refusedRange("byte range following another resource", "#EXT-X-BYTERANGE:100@0\na.ts\n#EXT-X-BYTERANGE:100\nb.ts\n");
    refusedRange("byte range following a whole resource", "a.ts\n#EXT-X-BYTERANGE:100\na.ts\n");
    refusedRange("byte range of no bytes", "#EXT-X-BYTERANGE:0@0\nall.ts\n");
    refusedRange("byte range not a number", "#EXT-X-BYTERANGE:ten@0\nall.ts\n");
    refusedRange("byte range with a negative offset", "#EXT-X-BYTERANGE:10@-1\nall.ts\n");
    refusedRange("byte range beyond any file", "#EXT-X-BYTERANGE:9223372036854775807@1\nall.ts\n");
    QTest::newRow("no segments") << "#EXTM3U\n#EXT-X-ENDLIST\n" << variant << QStringList{"Invalid HLS segment list."};
    QString many = QStringLiteral("#EXTM3U\n");
    for (int i = 0; i <= HlsPlaylist::maxSegments; ++i)
        many += QStringLiteral("s%1.ts\n").arg(i);
    QTest::newRow("one too many") << many + "#EXT-X-ENDLIST\n" << variant << QStringList{"Invalid HLS segment list."};
}

void HlsPlaylistTest::segments()
{
    QFETCH(QString, playlist);
    QFETCH(QString, playlistUrl);
    QFETCH(QStringList, expected);
    try {
        QStringList urls;
        for (const auto &segment : HlsPlaylist::segmentsOf(HlsPlaylist::linesOf(playlist.toUtf8()), QUrl(playlistUrl))) {
            QString text = segment.url.toString();
            if (segment.range)
                text += QStringLiteral(" %1+%2").arg(segment.range->offset).arg(segment.range->length);
            urls << text;
        }
        QCOMPARE(urls, expected);
    } catch (const StateError &error) {
        QCOMPARE(QStringList{error.message()}, expected);
    }
}

QTEST_GUILESS_MAIN(HlsPlaylistTest)
#include "tst_hls_playlist.moc"
