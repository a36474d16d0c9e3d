// The parts of the desktop program's single-copy session that need no second process: the
// relay's data block, the command line read as UTF-8, the runtime folder, the session lock and
// the host's queue of handoffs. The copies themselves meet in tst_single_instance.

#include "command_line.h"
#include "coro_test.h"
#include "handoff_block.h"
#include "handoff_queue.h"
#include "ipc/method_channel.h"
#include "runtime_folder.h"
#include "session_lock.h"
#include "temp_folder.h"

#include <QtEndian>
#include <QtTest>

#include <optional>
#include <vector>

#include <sys/stat.h>

namespace {

QByteArray block(quint64 tag, quint32 length, const QByteArray &data)
{
    QByteArray header(HandoffBlock::headerSize, Qt::Uninitialized);
    qToLittleEndian<quint64>(tag, header.data());
    qToLittleEndian<quint32>(length, header.data() + 8);
    return header + data;
}

// The bytes of a literal, including any zero bytes in it, without the final one.
template <size_t N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

QByteArray handoffBlock(const QByteArray &data)
{
    return block(HandoffBlock::handoffTag, quint32(data.size()), data);
}

// An absolute path of exactly `bytes` UTF-8 bytes that ends with ".veltload".
QString pathOfLength(int bytes)
{
    return QStringLiteral("/tmp/") + QString(bytes - 5 - 9, QLatin1Char('a')) + QStringLiteral(".veltload");
}

QCoro::Task<QVariant> recordReceived(QStringList *received, QString method, QVariant argument)
{
    if (method == QLatin1String("receive"))
        received->append(argument.toString());
    co_return QVariant();
}

} // namespace

class HostRelayTest : public QObject
{
    Q_OBJECT

private slots:
    void decodesBlocks_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("headerAccepted");
        QTest::addColumn<QString>("path");

        const QByteArray valid = "/home/u/Downloads/report.veltload";
        QTest::newRow("valid") << handoffBlock(valid + '\0') << true << QString::fromUtf8(valid);
        QTest::newRow("as encoded") << HandoffBlock::encodeHandoff(valid) << true << QString::fromUtf8(valid);
        QTest::newRow("UTF-8 path") << handoffBlock(bytes("/tmp/über.veltload\0")) << true << QStringLiteral("/tmp/über.veltload");
        QTest::newRow("other tag") << block(0x56545232, valid.size() + 1, valid + '\0') << false << QString();
        QTest::newRow("tag with high bits") << block(0x100000000ULL | HandoffBlock::handoffTag, valid.size() + 1, valid + '\0')
                                            << false << QString();
        QTest::newRow("activation tag") << block(HandoffBlock::activationTag, valid.size() + 1, valid + '\0') << false
                                        << QString();
        QTest::newRow("length 1") << handoffBlock(bytes("\0")) << false << QString();
        QTest::newRow("length 2") << handoffBlock(bytes("a\0")) << true << QString();
        QTest::newRow("length 8192, 8191-byte path")
            << handoffBlock(pathOfLength(8191).toUtf8() + '\0') << true << pathOfLength(8191);
        QTest::newRow("length 8193") << handoffBlock(pathOfLength(8192).toUtf8() + '\0') << false << QString();
        QTest::newRow("length beyond the data") << block(HandoffBlock::handoffTag, valid.size() + 2, valid + '\0') << true
                                                << QString();
        QTest::newRow("no terminating zero") << handoffBlock(valid + 'x') << true << QString();
        QTest::newRow("inner zero") << handoffBlock(bytes("/tmp/a\0b.veltload\0")) << true << QString();
        QTest::newRow("9-byte path") << handoffBlock(bytes(".veltload\0")) << true << QStringLiteral(".veltload");
        QTest::newRow("8-byte path") << handoffBlock(bytes("veltload\0")) << true << QString();
        QTest::newRow("upper-case extension") << handoffBlock(bytes("/tmp/report.VELTLOAD\0")) << true << QString();
        QTest::newRow(".json") << handoffBlock(bytes("/tmp/report.json\0")) << true << QString();
        QTest::newRow("not UTF-8") << handoffBlock(bytes("/tmp/\xff\xfe.veltload\0")) << true << QString();
        QTest::newRow("short header") << QByteArray(HandoffBlock::headerSize - 1, 'x') << false << QString();
    }

    void decodesBlocks()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, headerAccepted);
        QFETCH(QString, path);

        if (request.size() >= HandoffBlock::headerSize)
            QCOMPARE(HandoffBlock::acceptsHeader(HandoffBlock::parseHeader(request)), headerAccepted);
        const std::optional<QString> decoded = HandoffBlock::decodeHandoff(request);
        QCOMPARE(decoded.has_value(), !path.isNull());
        if (decoded)
            QCOMPARE(*decoded, path);
    }

    void activationBlock()
    {
        const QByteArray request = HandoffBlock::encodeActivation();
        QCOMPARE(request.size(), HandoffBlock::headerSize);
        QVERIFY(HandoffBlock::acceptsHeader(HandoffBlock::parseHeader(request)));
        QVERIFY(!HandoffBlock::acceptsHeader(HandoffBlock::parseHeader(block(HandoffBlock::activationTag, 1, bytes("\0")))));
    }

    void readsArgumentsAsUtf8_data()
    {
        QTest::addColumn<QByteArrayList>("argv");
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("none") << QByteArrayList{"veltridge_download"} << QStringList();
        QTest::newRow("one") << QByteArrayList{"veltridge_download", "/tmp/a.veltload"}
                             << QStringList{QStringLiteral("/tmp/a.veltload")};
        QTest::newRow("UTF-8") << QByteArrayList{"veltridge_download", "/tmp/\xc3\xbc.veltload"}
                               << QStringList{QStringLiteral("/tmp/ü.veltload")};
        QTest::newRow("not UTF-8 becomes empty")
            << QByteArrayList{"veltridge_download", "/tmp/\xfc.veltload", "b"} << QStringList{QString(), QStringLiteral("b")};
    }

    void readsArgumentsAsUtf8()
    {
        QFETCH(QByteArrayList, argv);
        QFETCH(QStringList, arguments);

        std::vector<const char *> pointers;
        for (const QByteArray &argument : argv)
            pointers.push_back(argument.constData());
        QCOMPARE(readCommandLineUtf8(int(pointers.size()), pointers.data()), arguments);
    }

    void namesRuntimeFolder_data()
    {
        QTest::addColumn<QString>("xdgRuntimeDir");
        QTest::addColumn<QString>("folder");

        QTest::newRow("runtime folder") << QStringLiteral("/run/user/1000") << QStringLiteral("/run/user/1000/veltridge-download");
        QTest::newRow("unset") << QString() << QStringLiteral("/tmp/veltridge-download-1000");
        QTest::newRow("relative, ignored") << QStringLiteral("run/user") << QStringLiteral("/tmp/veltridge-download-1000");
    }

    void namesRuntimeFolder()
    {
        QFETCH(QString, xdgRuntimeDir);
        QFETCH(QString, folder);

        QCOMPARE(RuntimeFolder::pathFor(xdgRuntimeDir, 1000), folder);
    }

    void makesRuntimeFolderPrivate()
    {
        const TempFolder runtime;
        const QString folder = runtime.filePath(QStringLiteral("veltridge-download"));
        RuntimeFolder::makePrivate(folder);
        struct stat status {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(status.st_mode & 0777, mode_t(0700));
        RuntimeFolder::makePrivate(folder); // an existing private folder is fine
    }

    void sessionLockIsExclusive()
    {
        const TempFolder runtime;
        const QString folder = runtime.filePath(QStringLiteral("veltridge-download"));
        RuntimeFolder::makePrivate(folder);
        std::optional<SessionLock> first(std::in_place, folder);
        QVERIFY(first->held());
        QVERIFY(!SessionLock(folder).held());
        first.reset();
        QVERIFY(SessionLock(folder).held());
    }

    void queueRefusesUnknownMethods_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("receive") << QStringLiteral("receive");
        QTest::newRow("letter case") << QStringLiteral("TakePending");
        QTest::newRow("empty") << QString();
    }

    void queueRefusesUnknownMethods()
    {
        QFETCH(QString, method);
        MethodChannel channel(MethodChannel::browserHandoffName);
        HandoffQueue queue(channel.host());
        QVERIFY_THROWS_EXCEPTION(MethodNotImplemented, await(channel.app().invoke(method)));
        QVERIFY(!queue.handoffReady());
    }

    void queueHoldsEightUntilAskedThenPushes()
    {
        MethodChannel channel(MethodChannel::browserHandoffName);
        HandoffQueue queue(channel.host());
        QStringList received;
        channel.app().setHandler([&received](QString method, QVariant argument) {
            return recordReceived(&received, std::move(method), std::move(argument));
        });

        QStringList offered;
        for (int i = 1; i <= 8; ++i) {
            offered.append(QStringLiteral("/tmp/%1.veltload").arg(i));
            QVERIFY(queue.offer(offered.constLast()));
        }
        QVERIFY(!queue.offer(QStringLiteral("/tmp/9.veltload")));
        QCOMPARE(queue.pendingHandoffs(), offered);
        QVERIFY(received.isEmpty());

        QCOMPARE(await(channel.app().invoke(QStringLiteral("takePending"))).toStringList(), offered);
        QVERIFY(queue.handoffReady());
        QVERIFY(queue.pendingHandoffs().isEmpty());

        QVERIFY(queue.offer(QStringLiteral("/tmp/10.veltload")));
        QTRY_COMPARE(received, QStringList{QStringLiteral("/tmp/10.veltload")});
        QCOMPARE(await(channel.app().invoke(QStringLiteral("takePending"))).toStringList(), QStringList());
    }
};

QTEST_GUILESS_MAIN(HostRelayTest)
#include "tst_host_relay.moc"
