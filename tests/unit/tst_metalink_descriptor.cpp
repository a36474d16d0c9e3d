#include "engine/download_errors.h"
#include "metalink_descriptor.h"

#include <QtTest>

// Descriptor reading without a network: namespaces, versions, mirror order and digest choice.
class MetalinkDescriptorTest : public QObject
{
    Q_OBJECT

private slots:
    void readsBothVersions_data();
    void readsBothVersions();
    void refusals_data();
    void refusals();
    void digestChoice_data();
    void digestChoice();
    void sizeAndName_data();
    void sizeAndName();
};

Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)

void MetalinkDescriptorTest::sizeAndName_data()
{
    QTest::addColumn<QString>("file"); // the file element without its mirror
    QTest::addColumn<std::optional<qint64>>("size");
    QTest::addColumn<std::optional<QString>>("name");
    const std::optional<qint64> noSize;
    const std::optional<QString> noName;
    QTest::newRow("size and name") << R"(<file name="disc.iso"><size> 4096 </size>)" << std::optional<qint64>(4096)
                                   << std::optional<QString>(QStringLiteral("disc.iso"));
    QTest::newRow("name with a path keeps its last element")
        << R"(<file name="dir/sub\..\disc.iso">)" << noSize << std::optional<QString>(QStringLiteral("disc.iso"));
    QTest::newRow("name that is a folder") << R"(<file name="dir/..">)" << noSize << noName;
    QTest::newRow("name with a control character") << "<file name=\"a&#10;b.iso\">" << noSize << noName;
    QTest::newRow("no name, size not a number") << R"(<file><size>big</size>)" << noSize << noName;
    QTest::newRow("negative size") << R"(<file name="x"><size>-5</size>)" << noSize << std::optional<QString>(QStringLiteral("x"));
}

void MetalinkDescriptorTest::sizeAndName()
{
    QFETCH(QString, file);
    QFETCH(std::optional<qint64>, size);
    QFETCH(std::optional<QString>, name);
    const MetalinkDescriptor descriptor = MetalinkDescriptor::parse(
        QStringLiteral("<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">") + file +
        QStringLiteral("<url>http://one.test/x</url></file></metalink>"));
    QCOMPARE(descriptor.size, size);
    QCOMPARE(descriptor.fileName, name);
}

void MetalinkDescriptorTest::readsBothVersions_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QStringList>("mirrors");

    QTest::newRow("version 4 with a prefix")
        << R"(<?xml version="1.0"?><m:metalink xmlns:m="urn:ietf:params:xml:ns:metalink"><m:file name="a.iso">
             <m:url priority="2">http://two.test/a.iso</m:url><m:url>http://none.test/a.iso</m:url>
             <m:url priority="1"> https://one.test/a.iso </m:url><m:url priority="x">http://bad.test/a.iso</m:url>
             </m:file></m:metalink>)"
        << QStringList{"https://one.test/a.iso", "http://two.test/a.iso", "http://none.test/a.iso", "http://bad.test/a.iso"};
    QTest::newRow("version 3 with resources and cdata")
        << R"(<metalink version="3.0" xmlns="http://www.metalinker.org/"><files><file name="b.bin"><resources>
             <url type="http" preference="100"><![CDATA[http://v3.test/]]>b.bin</url>
             <url type="ftp">ftp://v3.test/b.bin</url></resources></file></files></metalink>)"
        << QStringList{"http://v3.test/b.bin"};
    QTest::newRow("url outside the file is ignored")
        << R"(<metalink><url>http://outside.test/x</url><file><url>http://inside.test/x</url></file></metalink>)"
        << QStringList{"http://inside.test/x"};
}

void MetalinkDescriptorTest::readsBothVersions()
{
    QFETCH(QString, xml);
    QFETCH(QStringList, mirrors);
    QStringList urls;
    for (const auto &mirror : MetalinkDescriptor::parse(xml).mirrors)
        urls << mirror.url.toString();
    QCOMPARE(urls, mirrors);
}

void MetalinkDescriptorTest::refusals_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("message");

    QTest::newRow("two files") << "<metalink><file><url>http://a.test/</url></file><file/></metalink>"
                               << "Metalink must describe exactly one file.";
    QTest::newRow("no file") << "<metalink/>" << "Metalink must describe exactly one file.";
    QTest::newRow("only ftp") << "<metalink><file><url>ftp://a.test/x</url></file></metalink>"
                              << "No HTTP or HTTPS mirror in Metalink.";
    QTest::newRow("malformed") << "<metalink><file>" << "";
}

void MetalinkDescriptorTest::refusals()
{
    QFETCH(QString, xml);
    QFETCH(QString, message);
    try {
        MetalinkDescriptor::parse(xml);
        QFAIL("descriptor accepted");
    } catch (const StateError &error) {
        QCOMPARE(error.message(), message);
    } catch (const FormatError &) {
        QVERIFY2(message.isEmpty(), "a format error where a refusal was expected");
    }
}

void MetalinkDescriptorTest::digestChoice_data()
{
    QTest::addColumn<QString>("hashes");
    QTest::addColumn<QString>("algorithm"); // empty: none chosen
    QTest::addColumn<QString>("hex");

    const QString sha256 = QString(64, QLatin1Char('a'));
    const QString sha1 = QString(40, QLatin1Char('B'));
    const QString md5 = QString(32, QLatin1Char('c'));
    QTest::newRow("sha-256 preferred") << QStringLiteral("<hash type=\"md5\">%1</hash><hash type=\"sha-256\">%2</hash>").arg(md5, sha256)
                                       << "sha-256" << sha256;
    QTest::newRow("short sha-256 falls back to sha-1")
        << QStringLiteral("<hash type=\"sha-256\">%1</hash><hash type=\"SHA-1\">%2</hash>").arg(sha256.left(63), sha1) << "sha-1"
        << sha1;
    QTest::newRow("non-hex skipped") << QStringLiteral("<hash type=\"md5\">%1</hash>").arg(QString(32, QLatin1Char('z')))
                                     << "" << "";
    QTest::newRow("only the first of a type counts")
        << QStringLiteral("<hash type=\"md5\">bad</hash><hash type=\"md5\">%1</hash>").arg(md5) << "" << "";
}

void MetalinkDescriptorTest::digestChoice()
{
    QFETCH(QString, hashes);
    QFETCH(QString, algorithm);
    QFETCH(QString, hex);
    const auto descriptor =
        MetalinkDescriptor::parse(QStringLiteral("<metalink><file><url>http://a.test/x</url>%1</file></metalink>").arg(hashes));
    const auto digest = descriptor.preferredDigest();
    QCOMPARE(digest ? digest->algorithm : QString(), algorithm);
    QCOMPARE(digest ? digest->hex : QString(), hex);
}

QTEST_GUILESS_MAIN(MetalinkDescriptorTest)
#include "tst_metalink_descriptor.moc"
