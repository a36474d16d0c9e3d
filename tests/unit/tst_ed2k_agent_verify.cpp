// The worker's own final check of a finished file (size, then ED2K hash), against the hashes
// of Debian's ed2k_hash and of the eDonkey network's convention for files of whole parts.
#include "agent_verify.h"
#include "digest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Bytes per part: files are hashed in slices of this size, and the test sizes sit on either side
// of its multiples.
constexpr qint64 part = 9728000;

// Returns raw MD4 digest bytes, not hex, so callers hex-encode only when comparing with the tool's
// text.
QByteArray md4(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md4);
}

// Copies raw digest bytes into the fixed-size type that verifyFile takes. The input must not be
// longer than the digest, and shorter input leaves the rest zero.
ed2k::Md4Digest digestOf(const QByteArray &bytes)
{
    ed2k::Md4Digest digest{};
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

// The hash Debian's ed2k_hash prints for the file (it refuses empty files: empty then).
QString referenceHash(const QString &path)
{
    QProcess tool;
    tool.start(QStringLiteral("ed2k_hash"), {path});
    // Gives up after two minutes. A timeout, like output without a hash, yields an empty string,
    // which fails the size check in matchingHashes.
    if (!tool.waitForFinished(120000))
        return {};
    // The hash is the 32 hex digits between two bars in the printed link, lower-cased to match
    // toHex output.
    static const QRegularExpression link(QStringLiteral("\\|([0-9a-fA-F]{32})\\|"));
    const auto match = link.match(QString::fromLatin1(tool.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

// The hash the eDonkey network's clients give a file of whole parts: one more digest, of the
// empty part after the last.
QByteArray networkHash(const QByteArray &content)
{
    // For two whole parts this is md4(md4(p1) + md4(p2) + md4(empty)). matchingHashes shows that
    // the tool's hash leaves out that last digest.
    QByteArray digests;
    for (qint64 at = 0; at < content.size(); at += part)
        digests += md4(content.mid(at, part));
    return md4(digests + md4({}));
}

// Deterministic bytes, so each run writes and hashes the same file.
QByteArray content(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7919 + i / 4093) & 0xff);
    return bytes;
}

} // namespace

class TestEd2kAgentVerify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Sizes at and around one and two parts, where the part count changes.
    void matchingHashes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("a byte short of a part") << part - 1;
        QTest::newRow("exactly one part") << part;
        QTest::newRow("one part and a byte") << part + 1;
        QTest::newRow("exactly two parts") << 2 * part;
        QTest::newRow("two parts and a bit") << 2 * part + 12345;
    }

    void matchingHashes()
    {
        QFETCH(qint64, size);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.bin"));
        const QByteArray data = content(size);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == size);
        file.close();

        const QString reference = referenceHash(path);
        QCOMPARE(reference.size(), 32);
        // The tool's hash is the independent reference, and verifyFile must accept it for every
        // size.
        const auto checked = ed2kagent::verifyFile(path, quint64(size), digestOf(QByteArray::fromHex(reference.toLatin1())));
        QVERIFY2(checked.ok(), qPrintable(checked.error()));
        if (size == part) // one part: the hash is the MD4 of the content
            QCOMPARE(reference.toLatin1(), md4(data).toHex());
        if (size == part + 1) { // two parts: the MD4 of the two part digests
            QCOMPARE(reference.toLatin1(), md4(md4(data.left(part)) + md4(data.mid(part))).toHex());
        }
        // For whole-part sizes the network's hash must pass too, so verifyFile accepts both
        // conventions.
        if (size % part == 0) {
            const auto network = ed2kagent::verifyFile(path, quint64(size), digestOf(networkHash(data)));
            QVERIFY2(network.ok(), qPrintable(network.error()));
        }
        // One bit off in the hash fails the check.
        QByteArray wrong = QByteArray::fromHex(reference.toLatin1());
        // Flips the lowest bit of the last of the 16 digest bytes.
        wrong[15] = char(wrong[15] ^ 1);
        const auto mismatch = ed2kagent::verifyFile(path, quint64(size), digestOf(wrong));
        QCOMPARE(mismatch.error(), QStringLiteral("ED2K hash mismatch"));
    }

    // A zero-byte file is checked against the MD4 of no bytes, since the tool cannot supply a
    // reference here.
    void emptyFileIsTheDigestOfNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("empty"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(ed2kagent::verifyFile(path, 0, digestOf(md4({}))).ok());
        QCOMPARE(ed2kagent::verifyFile(path, 0, digestOf(md4("x"))).error(), QStringLiteral("ED2K hash mismatch"));
    }

    // Offsets on both sides of the part boundary, so a change in either part's digest must be
    // caught.
    void changedByteFails_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::newRow("first byte") << qint64(0);
        QTest::newRow("last byte of the first part") << part - 1;
        QTest::newRow("first byte of the second part") << part;
        QTest::newRow("last byte") << part + 999;
    }

    void changedByteFails()
    {
        QFETCH(qint64, offset);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.bin"));
        QByteArray data = content(part + 1000);
        // The hash is taken before the byte is changed, so it fits only the original content.
        const QByteArray hash = md4(md4(data.left(part)) + md4(data.mid(part)));
        data[offset] = char(data[offset] ^ 0x40);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
        file.close();
        QCOMPARE(ed2kagent::verifyFile(path, quint64(data.size()), digestOf(hash)).error(),
                 QStringLiteral("ED2K hash mismatch"));
    }

    void sizeMismatch_data()
    {
        QTest::addColumn<qint64>("actual");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("shorter") << qint64(100) << qint64(101);
        QTest::newRow("longer") << qint64(5000) << qint64(4999);
        // The expected size is above 32 bits, so both the comparison and the message must keep all
        // 64 bits.
        QTest::newRow("beyond 4 GiB expected") << qint64(10) << qint64(5000000000);
    }

    void sizeMismatch()
    {
        QFETCH(qint64, actual);
        QFETCH(qint64, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.bin"));
        const QByteArray data = content(actual);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == actual);
        file.close();
        // The size check comes first: the hash given is even right for the content.
        QCOMPARE(ed2kagent::verifyFile(path, quint64(expected), digestOf(md4(data))).error(),
                 QStringLiteral("size mismatch: got %1, expected %2").arg(actual).arg(expected));
    }

    // A file that does not exist must fail with its own message, not one of the mismatch messages.
    void missingFileIsAnError()
    {
        QTemporaryDir dir;
        const auto checked = ed2kagent::verifyFile(dir.filePath(QStringLiteral("gone")), 1, digestOf(md4("x")));
        QVERIFY(!checked.ok());
        QVERIFY(!checked.error().isEmpty());
        QVERIFY(!checked.error().contains(QLatin1String("mismatch")));
    }
};

QTEST_GUILESS_MAIN(TestEd2kAgentVerify)
#include "tst_ed2k_agent_verify.moc"
