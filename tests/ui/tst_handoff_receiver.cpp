#include "flow_fixture.h"
#include "coro_test.h"
#include "queue/download_controller.h"
#include "prefs/download_preferences.h"
#include "handoff_receiver.h"
#include "ipc/method_channel.h"
#include "new_download_flow.h"
#include "prompt_broker.h"
#include "store/task_store.h"
#include "temp_folder.h"
#include "translation_tables.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

QByteArray handoffJson(const QString &source, const QString &displayName, int version = 1)
{
    const QJsonObject object{{QStringLiteral("kind"), QStringLiteral("net.veltridge.download.handoff")},
                             {QStringLiteral("version"), version},
                             {QStringLiteral("source"), source},
                             {QStringLiteral("displayName"), displayName}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString httpLink(const QString &name)
{
    return QStringLiteral("https://example.test/files/") + name;
}

} // namespace

class HandoffReceiverTest : public QObject
{
    Q_OBJECT

private:
    // The shared flow fixture with the handoff receiver on top; the test answers the
    // prompts itself.
    struct Fixture : FlowFixture
    {
        std::unique_ptr<HandoffReceiver> receiver;
        MethodChannel channel{MethodChannel::browserHandoffName};

        Fixture()
            : FlowFixture([](const QString &key) { return textOf(key); }, QStringLiteral("support"))
        {
            receiver = std::make_unique<HandoffReceiver>(*flow, [](const QString &key) { return textOf(key); });
            QObject::connect(receiver.get(), &HandoffReceiver::message, receiver.get(),
                             [this](const QString &text) { messages.append(text); });
        }

        ~Fixture()
        {
            if (receiver)
                receiver->uninstall();
            // Whatever is still open is dismissed, so no flow waits on.
            broker.setAttached(false);
            QCoreApplication::processEvents();
            receiver.reset();
        }

        QString write(const QString &name, const QByteArray &content)
        {
            const QString path = folder.filePath(name);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                qFatal("cannot write the handoff file");
            return path;
        }

        QString writeHandoff(const QString &name, const QString &source)
        {
            return write(name, handoffJson(source, name + QStringLiteral(".iso")));
        }

        void expectDialog(const Prompt &prompt, const QString &source, const QString &name)
        {
            QCOMPARE(prompt.kind, QStringLiteral("newDownload"));
            QCOMPARE(prompt.fields.value(QStringLiteral("source")).toString(), source);
            QCOMPARE(prompt.fields.value(QStringLiteral("name")).toString(), name);
        }
    };

private slots:
    void acceptedFileIsDeletedBeforeThePrefilledDialog_data();
    void acceptedFileIsDeletedBeforeThePrefilledDialog();
    void refusedFileStaysAndShowsOneMessage_data();
    void refusedFileStaysAndShowsOneMessage();
    void pendingHandoffsOpenOneDialogAfterAnother_data();
    void pendingHandoffsOpenOneDialogAfterAnother();
    void closingTheWindowStopsThePendingList();
    void failingTakePendingIsIgnored();
    void receiveCallWaitsForTheDialog();
    void otherCallsGetNoResult_data();
    void otherCallsGetNoResult();
    void singleStartArgumentIsAHandoff_data();
    void singleStartArgumentIsAHandoff();
    void receiverGoneWhileTheDialogIsOpen();
};

void HandoffReceiverTest::acceptedFileIsDeletedBeforeThePrefilledDialog_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("source");

    QTest::newRow("https") << QStringLiteral("a.veltload") << httpLink(QStringLiteral("a.iso"));
    QTest::newRow("extension in capitals") << QStringLiteral("B.VELTLOAD") << httpLink(QStringLiteral("b.iso"));
    QTest::newRow("magnet") << QStringLiteral("m.veltload")
                            << QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
}

void HandoffReceiverTest::acceptedFileIsDeletedBeforeThePrefilledDialog()
{
    QFETCH(QString, fileName);
    QFETCH(QString, source);

    Fixture f;
    const QString path = f.write(fileName, handoffJson(source, QStringLiteral("Shown name.iso")));
    QCoro::Task<> receiving = f.receiver->receive(path);
    QTRY_COMPARE(f.asked.size(), 1);
    f.expectDialog(f.asked.first(), source, QStringLiteral("Shown name.iso"));
    QVERIFY(!QFileInfo::exists(path));

    // Nothing is added without the add button; cancelling ends the flow quietly.
    f.broker.answer(f.asked.first().id, QVariant());
    await(std::move(receiving));
    QVERIFY(f.controller->tasks().isEmpty());
    QVERIFY(f.messages.isEmpty());
}

void HandoffReceiverTest::refusedFileStaysAndShowsOneMessage_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");

    const QString link = httpLink(QStringLiteral("a.iso"));
    QTest::newRow("version 2") << QStringLiteral("a.veltload") << handoffJson(link, QStringLiteral("a.iso"), 2);
    QTest::newRow("wrong extension") << QStringLiteral("a.json") << handoffJson(link, QStringLiteral("a.iso"));
    QTest::newRow("not JSON") << QStringLiteral("a.veltload") << QByteArray("{not json");
    QTest::newRow("mail link") << QStringLiteral("a.veltload")
                               << handoffJson(QStringLiteral("mailto:someone@example.test"), QStringLiteral("a.iso"));
    QTest::newRow("name with a slash") << QStringLiteral("a.veltload") << handoffJson(link, QStringLiteral("a/b"));
}

void HandoffReceiverTest::refusedFileStaysAndShowsOneMessage()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);

    Fixture f;
    const QString path = f.write(fileName, content);
    await(f.receiver->receive(path));
    QCOMPARE(f.messages, QStringList{textOf(QStringLiteral("errorUnsupported"))});
    QVERIFY(f.asked.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);

    // A path to nothing ends the same way.
    f.messages.clear();
    await(f.receiver->receive(f.folder.filePath(QStringLiteral("missing.veltload"))));
    QCOMPARE(f.messages, QStringList{textOf(QStringLiteral("errorUnsupported"))});
}

void HandoffReceiverTest::pendingHandoffsOpenOneDialogAfterAnother_data()
{
    QTest::addColumn<bool>("asStringList");

    QTest::newRow("list of variants") << false;
    QTest::newRow("string list") << true;
}

void HandoffReceiverTest::pendingHandoffsOpenOneDialogAfterAnother()
{
    QFETCH(bool, asStringList);

    Fixture f;
    const QString first = f.writeHandoff(QStringLiteral("first.veltload"), httpLink(QStringLiteral("1.iso")));
    const QString second = f.writeHandoff(QStringLiteral("second.veltload"), httpLink(QStringLiteral("2.iso")));
    std::optional<bool> handlerBeforeTakePending;
    f.channel.host().setHandler([&](QString method, QVariant) -> QCoro::Task<QVariant> {
        if (method != QLatin1String("takePending"))
            throw MethodNotImplemented();
        handlerBeforeTakePending = f.channel.app().hasHandler();
        if (asStringList)
            co_return QStringList{first, second};
        co_return QVariantList{first, second};
    });

    f.receiver->install(f.channel.app());
    QTRY_COMPARE(f.asked.size(), 1);
    QCOMPARE(handlerBeforeTakePending, std::optional<bool>(true));
    f.expectDialog(f.asked.first(), httpLink(QStringLiteral("1.iso")), QStringLiteral("first.veltload.iso"));
    // The second handoff is not even read while the first dialog is open.
    QCoreApplication::processEvents();
    QCOMPARE(f.asked.size(), 1);
    QVERIFY(QFileInfo::exists(second));

    f.broker.answer(f.asked.first().id, QVariant());
    QTRY_COMPARE(f.asked.size(), 2);
    f.expectDialog(f.asked.last(), httpLink(QStringLiteral("2.iso")), QStringLiteral("second.veltload.iso"));
    QVERIFY(!QFileInfo::exists(second));
    f.broker.answer(f.asked.last().id, QVariant());
    QTRY_COMPARE(f.broker.openPrompts(), 0);
    QVERIFY(f.messages.isEmpty());
}

void HandoffReceiverTest::closingTheWindowStopsThePendingList()
{
    Fixture f;
    const QString first = f.writeHandoff(QStringLiteral("first.veltload"), httpLink(QStringLiteral("1.iso")));
    const QString second = f.writeHandoff(QStringLiteral("second.veltload"), httpLink(QStringLiteral("2.iso")));
    f.channel.host().setHandler([&](QString, QVariant) -> QCoro::Task<QVariant> {
        co_return QVariantList{first, second};
    });
    f.receiver->install(f.channel.app());
    QTRY_COMPARE(f.asked.size(), 1);

    f.receiver->uninstall();
    QVERIFY(!f.channel.app().hasHandler());
    f.broker.answer(f.asked.first().id, QVariant());
    QTRY_COMPARE(f.broker.openPrompts(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(f.asked.size(), 1);
    QVERIFY(QFileInfo::exists(second));
}

void HandoffReceiverTest::failingTakePendingIsIgnored()
{
    Fixture f;
    f.channel.host().setHandler([](QString, QVariant) -> QCoro::Task<QVariant> {
        throw MethodChannelError(QStringLiteral("busy"), QStringLiteral("not ready"));
        co_return QVariant();
    });
    f.receiver->install(f.channel.app());
    QCoreApplication::processEvents();
    QVERIFY(f.messages.isEmpty());
    QVERIFY(f.asked.isEmpty());

    // Later handoffs still arrive.
    const QString path = f.writeHandoff(QStringLiteral("late.veltload"), httpLink(QStringLiteral("late.iso")));
    f.channel.host().send(QStringLiteral("receive"), path);
    QTRY_COMPARE(f.asked.size(), 1);
    f.expectDialog(f.asked.first(), httpLink(QStringLiteral("late.iso")), QStringLiteral("late.veltload.iso"));
}

void HandoffReceiverTest::receiveCallWaitsForTheDialog()
{
    Fixture f;
    f.receiver->install(f.channel.app()); // the host serves nothing: takePending fails quietly
    const QString path = f.writeHandoff(QStringLiteral("pushed.veltload"), httpLink(QStringLiteral("p.iso")));
    const QString folder = f.folder.filePath(QStringLiteral("downloads"));
    QVERIFY(QDir().mkpath(folder));

    bool callEnded = false;
    QVariant result(QStringLiteral("unset"));
    auto call = [&]() -> QCoro::Task<> {
        QCoro::Task<QVariant> invoking = f.channel.host().invoke(QStringLiteral("receive"), path);
        result = co_await invoking;
        callEnded = true;
    };
    QCoro::Task<> calling = call();
    QTRY_COMPARE(f.asked.size(), 1);
    QVERIFY(!callEnded);

    f.broker.answer(f.asked.first().id,
                    QVariantMap{{QStringLiteral("link"), httpLink(QStringLiteral("p.iso"))},
                                {QStringLiteral("fileName"), QStringLiteral("p.iso")},
                                {QStringLiteral("checksum"), QString()},
                                {QStringLiteral("startAt"), QString()},
                                {QStringLiteral("folder"), folder}});
    await(std::move(calling));
    QVERIFY(callEnded);
    QVERIFY(!result.isValid());
    QCOMPARE(f.controller->tasks().size(), 1);
    QCOMPARE(f.controller->tasks().first()->targetPath, QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("p.iso"))));
}

void HandoffReceiverTest::otherCallsGetNoResult_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("argument");

    QTest::newRow("unknown method") << QStringLiteral("open") << QVariant(QStringLiteral("x.veltload"));
    QTest::newRow("receive without a path") << QStringLiteral("receive") << QVariant();
    QTest::newRow("receive with a list") << QStringLiteral("receive")
                                         << QVariant(QVariantList{QStringLiteral("x.veltload")});
}

void HandoffReceiverTest::otherCallsGetNoResult()
{
    QFETCH(QString, method);
    QFETCH(QVariant, argument);

    Fixture f;
    const QString path = f.writeHandoff(QStringLiteral("x.veltload"), httpLink(QStringLiteral("x.iso")));
    if (argument.metaType() == QMetaType::fromType<QString>())
        argument = path;
    else if (argument.metaType() == QMetaType::fromType<QVariantList>())
        argument = QVariantList{path};
    f.receiver->install(f.channel.app());
    const QVariant result = await(f.channel.host().invoke(method, argument));
    QVERIFY(!result.isValid());
    QCoreApplication::processEvents();
    QVERIFY(f.asked.isEmpty());
    QVERIFY(f.messages.isEmpty());
    QVERIFY(QFileInfo::exists(path));
}

void HandoffReceiverTest::singleStartArgumentIsAHandoff_data()
{
    QTest::addColumn<int>("argumentCount");

    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
}

void HandoffReceiverTest::singleStartArgumentIsAHandoff()
{
    QFETCH(int, argumentCount);

    Fixture f;
    QStringList arguments;
    for (int i = 0; i < argumentCount; ++i) {
        const QString name = QStringLiteral("start%1.veltload").arg(i);
        arguments.append(f.writeHandoff(name, httpLink(QStringLiteral("s.iso"))));
    }
    f.receiver->receiveStartArgument(arguments);
    if (argumentCount == 1) {
        QTRY_COMPARE(f.asked.size(), 1);
        f.expectDialog(f.asked.first(), httpLink(QStringLiteral("s.iso")), QStringLiteral("start0.veltload.iso"));
        QVERIFY(!QFileInfo::exists(arguments.first()));
        return;
    }
    QCoreApplication::processEvents();
    QVERIFY(f.asked.isEmpty());
    for (const QString &path : arguments)
        QVERIFY(QFileInfo::exists(path));
}

void HandoffReceiverTest::receiverGoneWhileTheDialogIsOpen()
{
    Fixture f;
    const QString path = f.writeHandoff(QStringLiteral("a.veltload"), httpLink(QStringLiteral("a.iso")));
    f.channel.host().setHandler([&](QString, QVariant) -> QCoro::Task<QVariant> { co_return QVariantList{path}; });
    f.receiver->install(f.channel.app());
    QTRY_COMPARE(f.asked.size(), 1);

    f.receiver.reset();
    // The handler left behind answers without a receiver.
    QVERIFY(!await(f.channel.host().invoke(QStringLiteral("receive"), path)).isValid());
    f.broker.answer(f.asked.first().id, QVariant());
    QTRY_COMPARE(f.broker.openPrompts(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(f.asked.size(), 1);
}

QTEST_GUILESS_MAIN(HandoffReceiverTest)
#include "tst_handoff_receiver.moc"
