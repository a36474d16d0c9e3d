#include "flow_fixture.h"
#include "coro_test.h"
#include "queue/download_controller.h"
#include "links/link_router.h"
#include "prefs/download_preferences.h"
#include "new_download_flow.h"
#include "p2p_notice.h"
#include "files/platform.h"
#include "prompt_broker.h"
#include "sftp_prompts.h"
#include "store/task_store.h"
#include "temp_folder.h"
#include "translation_tables.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>
#include <QtTest>

#include <ctime>

namespace {

constexpr int french = 5;

const QString magnetLink = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
const QString ed2kLink = QStringLiteral("ed2k://|file|a.iso|10|0123456789ABCDEF0123456789ABCDEF|/");
const QString upperSha = QStringLiteral("0123456789ABCDEF").repeated(4);

// A start time the dialog accepts, whole minutes, two days ahead, and the instant it means.
QDateTime futureMinute()
{
    const QDateTime later = QDateTime::currentDateTime().addDays(2);
    return QDateTime(later.date(), QTime(later.time().hour(), later.time().minute()));
}

QString startText(const QDateTime &localTime)
{
    return localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QVariantMap dialogFields(const QString &link, const QString &fileName, const QString &folder,
                         const QString &checksum = {}, const QString &startAt = {})
{
    return {{QStringLiteral("link"), link},
            {QStringLiteral("fileName"), fileName},
            {QStringLiteral("checksum"), checksum},
            {QStringLiteral("startAt"), startAt},
            {QStringLiteral("folder"), folder}};
}

QString httpLink(const QString &name)
{
    return QStringLiteral("https://example.test/files/") + name;
}

} // namespace

class NewDownloadFlowTest : public QObject
{
    Q_OBJECT

private:
    // The shared flow fixture, whose prompts the test answers from `replies`, in order, as
    // they are asked; a prompt without a reply stays open.
    struct Fixture : FlowFixture
    {
        QVariantList replies;

        explicit Fixture(int language = Translations::english)
            : FlowFixture([language](const QString &key) { return textOf(key, language); },
                          QStringLiteral("support/app"))
        {
            QDir().mkpath(downloads());
            QObject::connect(&broker, &PromptBroker::promptRequested, &broker, [this](int id) {
                if (!replies.isEmpty())
                    broker.answer(id, replies.takeFirst());
            });
            QObject::connect(flow.get(), &NewDownloadFlow::message, flow.get(),
                             [this](const QString &text) { messages.append(text); });
        }

        QString downloads() const { return folder.filePath(QStringLiteral("downloads")); }
        // Two levels that do not exist yet: the notice creates missing parents.
        QString supportFolder() const { return folder.filePath(QStringLiteral("support/app")); }
        QString target(const QString &name) const { return QDir::toNativeSeparators(QDir(downloads()).filePath(name)); }
        QStringList kinds() const
        {
            QStringList result;
            for (const Prompt &prompt : asked)
                result.append(prompt.kind);
            return result;
        }

        // Opens the dialog and answers it (and any notice after it) from `answers`.
        void addThroughDialog(const QVariantList &answers, const QString &source = {}, const QString &name = {})
        {
            replies = answers;
            await(flow->addTask(source, name));
        }
    };

private slots:
    // Start times are typed in local time. In a zone without daylight saving, "two days ahead,
    // the same minute" is a time that exists and means one instant, whatever the day.
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        ::tzset();
        QCOMPARE(QDateTime::currentDateTime().offsetFromUtc(), 0);
    }

    void init() { QStandardPaths::setTestModeEnabled(true); }

    void checkShowsTheFirstProblem_data();
    void checkShowsTheFirstProblem();
    void folderChoiceFillsADefaultName_data();
    void folderChoiceFillsADefaultName();
    void folderPickerStartsInThePreferredFolder();
    void folderPickerStartsInTheShownFolder_data();
    void folderPickerStartsInTheShownFolder();
    void dialogStartsWithTheFolderChosenLast();
    void checkRefusesATargetInUse_data();
    void checkRefusesATargetInUse();
    void failedTaskHoldingTheNameCanBeReplaced();
    void clipboardLinkOpensThePrefilledDialog_data();
    void clipboardLinkOpensThePrefilledDialog();
    void cancelledDialogAddsNothing();
    void prefilledDialogAddsTheConfirmedTask_data();
    void prefilledDialogAddsTheConfirmedTask();
    void refusedAddShowsAMessage_data();
    void refusedAddShowsAMessage();
    void peerToPeerNoticeIsAskedOnceAccepted();
    void declinedNoticeAddsNothingAndAsksAgain();
    void unwritableNoticeIsReportedAndAddsNothing();
    void detachedWindowAsksAndAddsNothing();
    void downloadHereAsksForAUserNameWhereNeeded_data();
    void downloadHereAsksForAUserNameWhereNeeded();
    void userNameCannotMoveHostOrPath();
    void hostKeyPromptShowsKeyAndTakesOnlyTrue_data();
    void hostKeyPromptShowsKeyAndTakesOnlyTrue();
    void passwordPromptGivesTheTypedTextOrNothing();
    void sftpPromptsWithoutWindowDeclineSilently();
    void brokerTakesOneAnswerPerPrompt();
    void detachingDismissesOpenPrompts();
    void answerFromJavaScriptArrivesAsAMap();
};

void NewDownloadFlowTest::checkShowsTheFirstProblem_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<QString>("startAt");
    QTest::addColumn<bool>("folderChosen");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("key"); // "" when every check passes
    QTest::addColumn<bool>("resultIsFolder");

    const QString link = httpLink(QStringLiteral("a.iso"));
    const QString future = startText(futureMinute());
    const QString nextYear = QDate::currentDate().addYears(1).toString(Qt::ISODate);
    struct Row
    {
        const char *name;
        QString link, fileName, checksum, startAt;
        bool folderChosen;
        QString key;
        bool resultIsFolder = false; // what the link's source said
    };
    const QList<Row> rows{
        {"passes", link, QStringLiteral("a.iso"), {}, {}, true, {}},
        {"no link", {}, QStringLiteral("a.iso"), {}, {}, true, QStringLiteral("missingLink")},
        {"blank link", QStringLiteral("   "), QStringLiteral("a.iso"), {}, {}, true, QStringLiteral("missingLink")},
        {"no folder", link, QStringLiteral("a.iso"), {}, {}, false, QStringLiteral("missingLink")},
        {"sftp without user", QStringLiteral("sftp://example.test/a.iso"), QStringLiteral("a.iso"), {}, {}, true,
         QStringLiteral("sftpUrlHint")},
        {"sftp with password", QStringLiteral("sftp://me:secret@example.test/a.iso"), QStringLiteral("a.iso"), {},
         {}, true, QStringLiteral("sftpUrlHint")},
        {"sftp with user only", QStringLiteral("sftp://me@example.test/a.iso"), QStringLiteral("a.iso"), {}, {},
         true, {}},
        // Text that is no link at all says so, rather than blaming a protocol.
        {"a bare word", QStringLiteral("hello"), QStringLiteral("a.iso"), {}, {}, true, QStringLiteral("missingLink")},
        {"host without a scheme", QStringLiteral("example.test/a.iso"), QStringLiteral("a.iso"), {}, {}, true,
         QStringLiteral("missingLink")},
        {"router rejects link", QStringLiteral("mailto:someone@example.test"), QStringLiteral("a.iso"), {}, {}, true,
         QStringLiteral("errorUnsupported")},
        {"name with spaces around", link, QStringLiteral("  a.iso  "), {}, {}, true, {}},
        {"blank name", link, QStringLiteral("   "), {}, {}, true, QStringLiteral("invalidFilename")},
        {"dot dot", link, QStringLiteral(".."), {}, {}, true, QStringLiteral("invalidFilename")},
        {"slash", link, QStringLiteral("a/b"), {}, {}, true, QStringLiteral("invalidFilename")},
        {"backslash", link, QStringLiteral("a\\b"), {}, {}, true, QStringLiteral("invalidFilename")},
        {"63 hex digits", link, QStringLiteral("a.iso"), upperSha.left(63), {}, true, QStringLiteral("invalidSha")},
        {"65 hex digits", link, QStringLiteral("a.iso"), upperSha + QLatin1Char('A'), {}, true,
         QStringLiteral("invalidSha")},
        {"64 non-hex", link, QStringLiteral("a.iso"), QString(64, QLatin1Char('g')), {}, true,
         QStringLiteral("invalidSha")},
        {"64 upper-case hex", link, QStringLiteral("a.iso"), QStringLiteral(" ") + upperSha + QStringLiteral(" "),
         {}, true, {}},
        {"past time", link, QStringLiteral("a.iso"), {}, QStringLiteral("2000-01-01 10:00"), true,
         QStringLiteral("invalidTime")},
        {"not a date", link, QStringLiteral("a.iso"), {}, QStringLiteral("tomorrow"), true,
         QStringLiteral("invalidTime")},
        {"future time", link, QStringLiteral("a.iso"), {}, future, true, {}},
        {"future date alone", link, QStringLiteral("a.iso"), {}, nextYear, true, {}},
        // A checksum is of one file: a torrent of several files has none to compare.
        {"checksum for a folder", link, QStringLiteral("a"), upperSha, {}, true, QStringLiteral("checksumNeedsOneFile"),
         true},
        {"folder without checksum", link, QStringLiteral("a"), {}, {}, true, {}, true},
        {"blank checksum for a folder", link, QStringLiteral("a"), QStringLiteral("  "), {}, true, {}, true},
        // The order of the checks: the first problem wins.
        {"bad name before bad checksum", link, QStringLiteral(".."), QStringLiteral("x"), {}, true,
         QStringLiteral("invalidFilename")},
    };
    for (const int language : {Translations::english, french}) {
        for (const Row &row : rows) {
            const QByteArray name = QByteArray(row.name) + (language == french ? " (fr)" : " (en)");
            QTest::newRow(name.constData())
                << row.link << row.fileName << row.checksum << row.startAt << row.folderChosen << language << row.key
                << row.resultIsFolder;
        }
    }
}

void NewDownloadFlowTest::checkShowsTheFirstProblem()
{
    QFETCH(QString, link);
    QFETCH(QString, fileName);
    QFETCH(QString, checksum);
    QFETCH(QString, startAt);
    QFETCH(bool, folderChosen);
    QFETCH(int, language);
    QFETCH(QString, key);
    QFETCH(bool, resultIsFolder);

    Fixture f(language);
    const QString folder = folderChosen ? f.downloads() : QString();
    const QString shown = f.flow->check(link, fileName, checksum, startAt, folder, resultIsFolder);
    if (key.isEmpty()) {
        QCOMPARE(shown, QString());
        return;
    }
    QCOMPARE(shown, textOf(key, language));
    // The message is the interface language's own text, not a shared fallback.
    if (language != Translations::english)
        QVERIFY(shown != textOf(key));
}

void NewDownloadFlowTest::folderChoiceFillsADefaultName_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("filled");

    QTest::newRow("last segment before a query") << QStringLiteral("https://example.test/dir/file.iso?x=1&y=2")
                                                 << QString() << QStringLiteral("file.iso");
    QTest::newRow("percent-decoded segment") << QStringLiteral("https://example.test/a%20b.iso") << QString()
                                             << QStringLiteral("a b.iso");
    QTest::newRow("trailing slash") << QStringLiteral("https://example.test/dir/") << QString()
                                    << QStringLiteral("download");
    QTest::newRow("no link yet") << QString() << QString() << QStringLiteral("download");
    QTest::newRow("link that cannot be normalised") << QStringLiteral("thunder://AAZZ") << QString()
                                                    << QStringLiteral("download");
    QTest::newRow("blank name is replaced") << QStringLiteral("https://example.test/file.iso")
                                            << QStringLiteral("   ") << QStringLiteral("file.iso");
    QTest::newRow("typed name stays") << QStringLiteral("https://example.test/file.iso")
                                      << QStringLiteral(" mine.iso") << QStringLiteral(" mine.iso");
}

void NewDownloadFlowTest::folderChoiceFillsADefaultName()
{
    QFETCH(QString, link);
    QFETCH(QString, fileName);
    QFETCH(QString, filled);

    Fixture f;
    QCOMPARE(f.flow->fileNameAfterFolderChoice(fileName, link), filled);
    if (fileName.trimmed().isEmpty())
        QCOMPARE(f.flow->defaultFileName(link), filled);
}

void NewDownloadFlowTest::folderPickerStartsInThePreferredFolder()
{
    Fixture f;
    await(f.prefs.set(QStringLiteral("directory"), QStringLiteral("documents")));
    const std::optional<QUrl> start = await(f.flow->pickerFolder({}));
    const auto documents = Platform::userFolder(Platform::UserFolder::documents);
    QVERIFY(documents);
    // A folder that does not exist (yet) opens the picker at its nearest existing parent.
    QString existing = *documents;
    while (!QFileInfo(existing).isDir())
        existing = QFileInfo(existing).path();
    QCOMPARE(start, std::optional<QUrl>(QUrl::fromLocalFile(existing)));

    // What the picker returns is shown and answered as a local path.
    QCOMPARE(f.flow->folderFromUrl(QUrl::fromLocalFile(f.downloads())), QDir::toNativeSeparators(f.downloads()));
    QCOMPARE(f.flow->folderFromUrl(QUrl(QStringLiteral("https://example.test/"))), QString());
}

void NewDownloadFlowTest::folderPickerStartsInTheShownFolder_data()
{
    QTest::addColumn<QString>("shown");    // below the fixture's downloads folder
    QTest::addColumn<QString>("expected"); // the same
    QTest::newRow("an existing folder") << "inbox" << "inbox";
    QTest::newRow("an empty folder") << "empty" << "empty";
    QTest::newRow("a missing folder: its existing parent") << "inbox/not/yet" << "inbox";
}

// The picker opens where the dialog's folder is, not in the working directory.
void NewDownloadFlowTest::folderPickerStartsInTheShownFolder()
{
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    Fixture f;
    QVERIFY(QDir(f.downloads()).mkpath(QStringLiteral("inbox/sub")));
    QVERIFY(QDir(f.downloads()).mkpath(QStringLiteral("empty")));
    const std::optional<QUrl> start =
        await(f.flow->pickerFolder(QDir::toNativeSeparators(QDir(f.downloads()).filePath(shown))));
    QCOMPARE(start, std::optional<QUrl>(QUrl::fromLocalFile(QDir(f.downloads()).filePath(expected))));
}

// The dialog starts with the preferred folder, and after a choice with the folder chosen
// last, for the rest of the session.
void NewDownloadFlowTest::dialogStartsWithTheFolderChosenLast()
{
    Fixture f;
    await(f.prefs.set(QStringLiteral("directory"), QStringLiteral("downloads")));
    const auto preferred = Platform::userFolder(Platform::UserFolder::downloads);
    QVERIFY(preferred);
    f.addThroughDialog({QVariant()});
    QCOMPARE(f.asked.last().fields.value(QStringLiteral("folder")).toString(), QDir::toNativeSeparators(*preferred));

    f.flow->rememberFolder(f.downloads());
    f.addThroughDialog({QVariant()});
    QCOMPARE(f.asked.last().fields.value(QStringLiteral("folder")).toString(), f.downloads());
    // The preference does not override a choice made in this session.
    await(f.prefs.set(QStringLiteral("directory"), QStringLiteral("documents")));
    f.addThroughDialog({QVariant()});
    QCOMPARE(f.asked.last().fields.value(QStringLiteral("folder")).toString(), f.downloads());
}

void NewDownloadFlowTest::checkRefusesATargetInUse_data()
{
    QTest::addColumn<QString>("inUse"); // "file", "folder", "task", "complete task", "partial" or ""
    QTest::addColumn<QString>("shownKey"); // the message's key; "" for none
    QTest::newRow("free target") << QString() << QString();
    QTest::newRow("a file exists there") << "file" << "invalidFilename";
    QTest::newRow("a folder exists there") << "folder" << "invalidFilename";
    QTest::newRow("an unfinished task downloads there") << "task" << "targetInUse";
    QTest::newRow("a completed task whose file is gone") << "complete task" << QString();
    QTest::newRow("another download's partial data") << "partial" << "targetInUse";
}

// The controller would refuse these targets after the dialog closed, and the dialog would be
// gone with what the user typed: the dialog refuses them itself and stays open.
void NewDownloadFlowTest::checkRefusesATargetInUse()
{
    QFETCH(QString, inUse);
    QFETCH(QString, shownKey);
    Fixture f(french);
    const QString target = QDir(f.downloads()).filePath(QStringLiteral("a.iso"));
    if (inUse == QLatin1String("file")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (inUse == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(target));
    } else if (inUse == QLatin1String("partial")) {
        QFile partial(target + QStringLiteral(".veltpart"));
        QVERIFY(partial.open(QIODevice::WriteOnly));
    } else if (!inUse.isEmpty()) {
        const TaskPtr task = await(f.controller->add(LinkRouter::route(httpLink(QStringLiteral("a.iso"))), target, {}, {}, {}));
        if (inUse == QLatin1String("complete task"))
            task->status = DownloadStatus::complete;
    }
    const QString shown = f.flow->check(httpLink(QStringLiteral("a.iso")), QStringLiteral(" a.iso "), {}, {},
                                        QDir::toNativeSeparators(f.downloads()));
    QCOMPARE(shown, shownKey.isEmpty() ? QString() : textOf(shownKey, french));
    // Only a failed task may be replaced; none here is.
    QCOMPARE(f.flow->replaceableTask(QDir::toNativeSeparators(f.downloads()), QStringLiteral("a.iso")), QString());
}

// A name held by a failed task is refused with a message that says so, and the dialog may
// replace that task: it goes, with its own partial data, and the new download takes the name.
void NewDownloadFlowTest::failedTaskHoldingTheNameCanBeReplaced()
{
    Fixture f;
    f.controller->setMaxConcurrent(0);
    const QString target = f.target(QStringLiteral("a.iso"));
    const TaskPtr failed = await(f.controller->add(LinkRouter::route(httpLink(QStringLiteral("old/a.iso"))), target, {}, {}, {}));
    failed->status = DownloadStatus::failed;
    failed->error = QStringLiteral("errorNetwork");
    const QString folder = QDir::toNativeSeparators(f.downloads());

    QCOMPARE(f.flow->check(httpLink(QStringLiteral("a.iso")), QStringLiteral("a.iso"), {}, {}, folder),
             textOf(QStringLiteral("targetInUse"), Translations::english));
    QCOMPARE(f.flow->replaceableTask(folder, QStringLiteral("a.iso")), failed->id);

    QVariantMap fields = dialogFields(httpLink(QStringLiteral("a.iso")), QStringLiteral("a.iso"), f.downloads());
    fields.insert(QStringLiteral("replace"), failed->id);
    f.addThroughDialog({fields});
    QVERIFY(f.messages.isEmpty());
    QCOMPARE(f.controller->tasks().size(), 1);
    const TaskPtr added = f.controller->tasks().constFirst();
    QVERIFY(added != failed);
    QCOMPARE(added->source, httpLink(QStringLiteral("a.iso")));
    QCOMPARE(added->targetPath, target);
}

void NewDownloadFlowTest::clipboardLinkOpensThePrefilledDialog_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("source"); // "" when no dialog opens
    QTest::newRow("a link") << " https://example.test/files/a.iso\n" << "https://example.test/files/a.iso";
    QTest::newRow("a magnet link") << magnetLink << magnetLink;
    QTest::newRow("a word") << "hello" << "";
    QTest::newRow("two lines") << "https://example.test/a\nhttps://example.test/b" << "";
    QTest::newRow("nothing") << "" << "";
}

void NewDownloadFlowTest::clipboardLinkOpensThePrefilledDialog()
{
    QFETCH(QString, clipboard);
    QFETCH(QString, source);
    Fixture f;
    QGuiApplication::clipboard()->setText(clipboard);
    f.flow->openFromClipboard();
    if (source.isEmpty()) {
        // Nothing was started that could ask later.
        QVERIFY(f.asked.isEmpty());
        return;
    }
    QTRY_COMPARE(f.asked.size(), 1);
    QCOMPARE(f.asked.first().kind, QStringLiteral("newDownload"));
    QCOMPARE(f.asked.first().fields.value(QStringLiteral("source")).toString(), source);
}

void NewDownloadFlowTest::cancelledDialogAddsNothing()
{
    Fixture f;
    f.addThroughDialog({QVariant()});
    QCOMPARE(f.kinds(), QStringList{QStringLiteral("newDownload")});
    QVERIFY(f.controller->tasks().isEmpty());
    QVERIFY(f.messages.isEmpty());
    QCOMPARE(f.broker.openPrompts(), 0);
}

void NewDownloadFlowTest::prefilledDialogAddsTheConfirmedTask_data()
{
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<bool>("scheduled");

    QTest::newRow("plain") << QString() << false;
    QTest::newRow("upper-case checksum and a start time") << QStringLiteral("  ") + upperSha + QStringLiteral(" ")
                                                          << true;
}

void NewDownloadFlowTest::prefilledDialogAddsTheConfirmedTask()
{
    QFETCH(QString, checksum);
    QFETCH(bool, scheduled);

    Fixture f;
    const QString source = httpLink(QStringLiteral("offered.iso"));
    const QDateTime startsAt = futureMinute();
    const QString typedLink = QStringLiteral("  ") + httpLink(QStringLiteral("file.iso")) + QStringLiteral(" ");
    f.addThroughDialog({dialogFields(typedLink, QStringLiteral("  file.iso  "), f.downloads(), checksum,
                                     scheduled ? startText(startsAt) : QString())},
                       source, QStringLiteral("offered.iso"));

    QCOMPARE(f.asked.size(), 1);
    QCOMPARE(f.asked.first().fields.value(QStringLiteral("source")).toString(), source);
    QCOMPARE(f.asked.first().fields.value(QStringLiteral("name")).toString(), QStringLiteral("offered.iso"));
    QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join(QLatin1Char('\n'))));
    QCOMPARE(f.controller->tasks().size(), 1);
    const DownloadTask &task = *f.controller->tasks().first();
    QCOMPARE(task.source, httpLink(QStringLiteral("file.iso")));
    QCOMPARE(task.targetPath, f.target(QStringLiteral("file.iso")));
    QCOMPARE(task.displayName, QStringLiteral("file.iso"));
    if (checksum.isEmpty()) {
        QVERIFY(!task.checksumAlgorithm);
        QVERIFY(!task.checksumExpected);
    } else {
        QCOMPARE(task.checksumAlgorithm, std::optional<QString>(QStringLiteral("sha256")));
        QCOMPARE(task.checksumExpected, std::optional<QString>(upperSha));
    }
    if (scheduled) {
        QVERIFY(task.scheduledAt);
        QCOMPARE(toDateTime(*task.scheduledAt), startsAt);
        QCOMPARE(task.status, DownloadStatus::scheduled);
    } else {
        QVERIFY(!task.scheduledAt);
        QCOMPARE(task.status, DownloadStatus::queued);
    }
}

void NewDownloadFlowTest::refusedAddShowsAMessage_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("startAt");
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("key");

    const QString link = httpLink(QStringLiteral("a.iso"));
    QTest::newRow("existing target") << link << QStringLiteral("a.iso") << QString() << true
                                     << Translations::english << QStringLiteral("errorUnknown");
    QTest::newRow("existing target (fr)") << link << QStringLiteral("a.iso") << QString() << true << french
                                          << QStringLiteral("errorUnknown");
    // Answers that skipped the dialog's checks are still refused after it closed.
    QTest::newRow("name with a slash") << link << QStringLiteral("a/b") << QString() << false << Translations::english
                                       << QStringLiteral("invalidFilename");
    QTest::newRow("name with a slash (fr)") << link << QStringLiteral("a/b") << QString() << false << french
                                            << QStringLiteral("invalidFilename");
    QTest::newRow("link the router rejects") << QStringLiteral("gopher://example.test/1/a") << QStringLiteral("a.iso")
                                             << QString() << false << Translations::english
                                             << QStringLiteral("errorUnknown");
    QTest::newRow("start time that is no date") << link << QStringLiteral("a.iso") << QStringLiteral("soon") << false
                                                << Translations::english << QStringLiteral("invalidTime");
}

void NewDownloadFlowTest::refusedAddShowsAMessage()
{
    QFETCH(QString, link);
    QFETCH(QString, fileName);
    QFETCH(QString, startAt);
    QFETCH(bool, targetExists);
    QFETCH(int, language);
    QFETCH(QString, key);

    Fixture f(language);
    QFile existing(f.target(QStringLiteral("a.iso")));
    if (targetExists) {
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
        existing.close();
    }
    f.addThroughDialog({dialogFields(link, fileName, f.downloads(), {}, startAt)});
    QCOMPARE(f.messages, QStringList{textOf(key, language)});
    QVERIFY(f.controller->tasks().isEmpty());
    QVERIFY(await(f.store->all()).isEmpty());
    if (targetExists) {
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("mine"));
    }
}

void NewDownloadFlowTest::peerToPeerNoticeIsAskedOnceAccepted()
{
    Fixture f;
    f.addThroughDialog({dialogFields(magnetLink, QStringLiteral("a"), f.downloads()), true});
    QCOMPARE(f.kinds(), (QStringList{QStringLiteral("newDownload"), QStringLiteral("p2pNotice")}));
    QFile notice(QDir(f.supportFolder()).filePath(P2pNotice::fileName));
    QVERIFY(notice.open(QIODevice::ReadOnly));
    QCOMPARE(notice.readAll(), QByteArray("acknowledged"));
    QCOMPARE(f.controller->tasks().size(), 1);
    QCOMPARE(f.controller->tasks().first()->protocol, QStringLiteral("bittorrent"));

    f.asked.clear();
    f.addThroughDialog({dialogFields(ed2kLink, QStringLiteral("b"), f.downloads())});
    QCOMPARE(f.kinds(), QStringList{QStringLiteral("newDownload")});
    QCOMPARE(f.controller->tasks().size(), 2);
    QCOMPARE(f.controller->tasks().first()->protocol, QStringLiteral("ed2k"));
    QVERIFY(f.messages.isEmpty());
}

void NewDownloadFlowTest::declinedNoticeAddsNothingAndAsksAgain()
{
    Fixture f;
    f.addThroughDialog({dialogFields(magnetLink, QStringLiteral("a"), f.downloads()), false});
    QCOMPARE(f.kinds(), (QStringList{QStringLiteral("newDownload"), QStringLiteral("p2pNotice")}));
    QVERIFY(f.controller->tasks().isEmpty());
    QVERIFY(!P2pNotice::isAcknowledged(f.supportFolder()));

    // A notice closed without an answer counts as declined too.
    f.asked.clear();
    f.addThroughDialog({dialogFields(ed2kLink, QStringLiteral("b"), f.downloads()), QVariant()});
    QCOMPARE(f.kinds(), (QStringList{QStringLiteral("newDownload"), QStringLiteral("p2pNotice")}));
    QVERIFY(f.controller->tasks().isEmpty());
    QVERIFY(!P2pNotice::isAcknowledged(f.supportFolder()));
    QVERIFY(f.messages.isEmpty());
}

void NewDownloadFlowTest::unwritableNoticeIsReportedAndAddsNothing()
{
    Fixture f;
    // A file where the support folder's parent should be: the folder cannot be created.
    QFile blocker(f.folder.filePath(QStringLiteral("support")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    f.addThroughDialog({dialogFields(magnetLink, QStringLiteral("a"), f.downloads()), true});
    QCOMPARE(f.messages, QStringList{textOf(QStringLiteral("errorUnknown"))});
    QVERIFY(f.controller->tasks().isEmpty());
}

void NewDownloadFlowTest::detachedWindowAsksAndAddsNothing()
{
    Fixture f;
    f.broker.setAttached(false);
    f.replies = {dialogFields(httpLink(QStringLiteral("a.iso")), QStringLiteral("a.iso"), f.downloads()), true};
    await(f.flow->addTask(httpLink(QStringLiteral("a.iso")), QStringLiteral("a.iso")));
    await(f.flow->downloadHere(QStringLiteral("ftp://example.test/a.iso"), QStringLiteral("a.iso")));
    QVERIFY(!await(f.flow->confirmP2P()));
    QVERIFY(f.asked.isEmpty());
    QVERIFY(f.controller->tasks().isEmpty());
    QVERIFY(f.messages.isEmpty());
}

void NewDownloadFlowTest::downloadHereAsksForAUserNameWhereNeeded_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QVariant>("userName"); // invalid: the prompt is dismissed
    QTest::addColumn<bool>("asksUserName");
    QTest::addColumn<QString>("dialogSource"); // "" when no dialog opens

    const QString http = httpLink(QStringLiteral("a.iso"));
    QTest::newRow("http opens the dialog at once") << http << QVariant() << false << http;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.test/pub/a.iso") << QVariant(QStringLiteral("  me "))
                         << true << QStringLiteral("ftp://me@example.test/pub/a.iso");
    QTest::newRow("sftp") << QStringLiteral("sftp://example.test/a.iso") << QVariant(QStringLiteral("me")) << true
                          << QStringLiteral("sftp://me@example.test/a.iso");
    QTest::newRow("ftps") << QStringLiteral("ftps://example.test/a.iso") << QVariant(QStringLiteral("me")) << true
                          << QStringLiteral("ftps://me@example.test/a.iso");
    QTest::newRow("ftpes") << QStringLiteral("ftpes://example.test/a.iso") << QVariant(QStringLiteral("me")) << true
                           << QStringLiteral("ftpes://me@example.test/a.iso");
    QTest::newRow("user name dismissed") << QStringLiteral("ftp://example.test/a.iso") << QVariant() << true
                                         << QString();
    QTest::newRow("blank user name") << QStringLiteral("ftp://example.test/a.iso") << QVariant(QStringLiteral("  "))
                                     << true << QString();
    QTest::newRow("upper-case scheme is not asked") << QStringLiteral("FTP://example.test/a.iso") << QVariant()
                                                    << false << QStringLiteral("FTP://example.test/a.iso");
}

void NewDownloadFlowTest::downloadHereAsksForAUserNameWhereNeeded()
{
    QFETCH(QString, source);
    QFETCH(QVariant, userName);
    QFETCH(bool, asksUserName);
    QFETCH(QString, dialogSource);

    Fixture f;
    if (asksUserName)
        f.replies.append(userName);
    f.replies.append(QVariant()); // the dialog is cancelled
    await(f.flow->downloadHere(source, QStringLiteral("a.iso")));

    QStringList expectedKinds;
    if (asksUserName)
        expectedKinds.append(QStringLiteral("username"));
    if (!dialogSource.isEmpty())
        expectedKinds.append(QStringLiteral("newDownload"));
    QCOMPARE(f.kinds(), expectedKinds);
    if (!dialogSource.isEmpty()) {
        QCOMPARE(f.asked.last().fields.value(QStringLiteral("source")).toString(), dialogSource);
        QCOMPARE(f.asked.last().fields.value(QStringLiteral("name")).toString(), QStringLiteral("a.iso"));
    }
    QVERIFY(f.controller->tasks().isEmpty());
    QVERIFY(f.messages.isEmpty());
}

void NewDownloadFlowTest::userNameCannotMoveHostOrPath()
{
    Fixture f;
    const QString userName = QStringLiteral("me@evil.test:2121/x?y#z");
    f.replies = {userName, QVariant()};
    await(f.flow->downloadHere(QStringLiteral("sftp://files.example.test:2222/pub/a.iso"), QStringLiteral("a.iso")));
    QCOMPARE(f.kinds(), (QStringList{QStringLiteral("username"), QStringLiteral("newDownload")}));
    const QUrl offered(f.asked.last().fields.value(QStringLiteral("source")).toString(), QUrl::StrictMode);
    QVERIFY2(offered.isValid(), qPrintable(offered.errorString()));
    QCOMPARE(offered.host(), QStringLiteral("files.example.test"));
    QCOMPARE(offered.port(), 2222);
    QCOMPARE(offered.path(), QStringLiteral("/pub/a.iso"));
    QVERIFY(!offered.hasQuery());
    QVERIFY(!offered.hasFragment());
    QCOMPARE(offered.userName(QUrl::FullyDecoded), userName);
    QVERIFY(offered.password().isEmpty());
}

void NewDownloadFlowTest::hostKeyPromptShowsKeyAndTakesOnlyTrue_data()
{
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QVariant>("reply");
    QTest::addColumn<bool>("trusted");

    QTest::newRow("changed key trusted") << true << QVariant(true) << true;
    QTest::newRow("new key trusted") << false << QVariant(true) << true;
    QTest::newRow("cancelled") << false << QVariant(false) << false;
    QTest::newRow("closed without answer") << true << QVariant() << false;
    QTest::newRow("not a yes") << false << QVariant(QStringLiteral("true")) << false;
}

void NewDownloadFlowTest::hostKeyPromptShowsKeyAndTakesOnlyTrue()
{
    QFETCH(bool, changed);
    QFETCH(QVariant, reply);
    QFETCH(bool, trusted);

    Fixture f(french);
    SftpPrompts::install(*f.controller, f.broker, [](const QString &key) { return textOf(key, french); });
    f.replies = {reply};
    QCoro::Task<std::optional<bool>> asking = f.controller->hostKeyPrompt()(
        QStringLiteral("sftp.example.test"), 2222, QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:abc+/="),
        changed);
    const std::optional<bool> answer = await(std::move(asking));

    QCOMPARE(f.kinds(), QStringList{QStringLiteral("hostKey")});
    const QString heading = textOf(changed ? QStringLiteral("sftpHostKeyChanged") : QStringLiteral("sftpHostKeyNew"), french);
    QCOMPARE(f.asked.first().fields.value(QStringLiteral("text")).toString(),
             heading + QStringLiteral("\n\nsftp.example.test:2222\nssh-ed25519\nSHA256:abc+/="));
    QCOMPARE(answer, std::optional<bool>(trusted));

    SftpPrompts::uninstall(*f.controller);
    QVERIFY(!f.controller->hostKeyPrompt());
    QVERIFY(!f.controller->passwordPrompt());
}

void NewDownloadFlowTest::passwordPromptGivesTheTypedTextOrNothing()
{
    Fixture f;
    SftpPrompts::install(*f.controller, f.broker, [](const QString &key) { return textOf(key); });
    const QString typed = QStringLiteral(" pass word ");
    f.replies = {typed, QString(""), QVariant()};
    const QString host = QStringLiteral("sftp.example.test");
    const QString user = QStringLiteral("me");

    QCoro::Task<std::optional<QString>> first = f.controller->passwordPrompt()(host, 22, user);
    QCOMPARE(await(std::move(first)), std::optional<QString>(typed));
    QCoro::Task<std::optional<QString>> empty = f.controller->passwordPrompt()(host, 22, user);
    QCOMPARE(await(std::move(empty)), std::optional<QString>(QString()));
    QCoro::Task<std::optional<QString>> declined = f.controller->passwordPrompt()(host, 22, user);
    QCOMPARE(await(std::move(declined)), std::nullopt);

    QCOMPARE(f.asked.size(), 3);
    for (const Prompt &prompt : f.asked) {
        QCOMPARE(prompt.kind, QStringLiteral("password"));
        QCOMPARE(prompt.fields, (QVariantMap{{QStringLiteral("line"), QStringLiteral("me@sftp.example.test:22")}}));
    }
}

void NewDownloadFlowTest::sftpPromptsWithoutWindowDeclineSilently()
{
    Fixture f;
    SftpPrompts::install(*f.controller, f.broker, [](const QString &key) { return textOf(key); });
    f.broker.setAttached(false);
    f.replies = {true, QStringLiteral("secret")};
    QCoro::Task<std::optional<bool>> hostKey =
        f.controller->hostKeyPrompt()(QStringLiteral("h"), 22, QStringLiteral("ssh-rsa"), QStringLiteral("f"), false);
    QCOMPARE(await(std::move(hostKey)), std::optional<bool>(false));
    QCoro::Task<std::optional<QString>> password = f.controller->passwordPrompt()(QStringLiteral("h"), 22, QStringLiteral("u"));
    QCOMPARE(await(std::move(password)), std::nullopt);
    QVERIFY(f.asked.isEmpty());
}

void NewDownloadFlowTest::brokerTakesOneAnswerPerPrompt()
{
    PromptBroker broker;
    broker.setAttached(true);
    QList<int> ids;
    connect(&broker, &PromptBroker::promptRequested, this, [&ids](int id) { ids.append(id); });

    // Answers arrive later, from the event loop, out of order, and more than once.
    QCoro::Task<QVariant> first = broker.ask(QStringLiteral("username"), {});
    QCoro::Task<QVariant> second = broker.ask(QStringLiteral("username"), {});
    QCOMPARE(ids.size(), 2);
    QVERIFY(ids[0] != ids[1]);
    QTimer::singleShot(0, &broker, [&] {
        broker.answer(ids[1], QStringLiteral("two"));
        broker.answer(ids[1], QStringLiteral("again"));
        broker.answer(ids[0], QStringLiteral("one"));
        broker.answer(12345, QStringLiteral("nobody"));
    });
    QCOMPARE(await(std::move(second)), QVariant(QStringLiteral("two")));
    QCOMPARE(await(std::move(first)), QVariant(QStringLiteral("one")));
    QCOMPARE(broker.openPrompts(), 0);
}

void NewDownloadFlowTest::detachingDismissesOpenPrompts()
{
    Fixture f;
    QCoro::Task<> adding = f.flow->addTask(httpLink(QStringLiteral("a.iso")), QStringLiteral("a.iso"));
    QCOMPARE(f.broker.openPrompts(), 1);
    f.broker.setAttached(false);
    await(std::move(adding));
    QCOMPARE(f.broker.openPrompts(), 0);
    // An answer that comes after the window went away changes nothing.
    f.broker.answer(f.asked.first().id, dialogFields(httpLink(QStringLiteral("a.iso")), QStringLiteral("a.iso"),
                                                     f.downloads()));
    QVERIFY(f.controller->tasks().isEmpty());
    QVERIFY(f.messages.isEmpty());
}

void NewDownloadFlowTest::answerFromJavaScriptArrivesAsAMap()
{
    Fixture f;
    QJSEngine engine;
    QJSEngine::setObjectOwnership(&f.broker, QJSEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("broker"), engine.newQObject(&f.broker));
    engine.globalObject().setProperty(QStringLiteral("folder"), f.downloads());
    QCoro::Task<> adding = f.flow->addTask();
    QCOMPARE(f.asked.size(), 1);
    const QJSValue result = engine.evaluate(
        QStringLiteral("broker.answer(%1, {link: 'https://example.test/files/js.iso', fileName: 'js.iso',"
                       " checksum: '', startAt: '', folder: folder})")
            .arg(f.asked.first().id));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    await(std::move(adding));
    QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join(QLatin1Char('\n'))));
    QCOMPARE(f.controller->tasks().size(), 1);
    QCOMPARE(f.controller->tasks().first()->targetPath, f.target(QStringLiteral("js.iso")));

    // JS null is a dismissed prompt, not an answer.
    QCoro::Task<> dismissed = f.flow->addTask();
    QVERIFY(!engine.evaluate(QStringLiteral("broker.answer(%1, null)").arg(f.asked.last().id)).isError());
    await(std::move(dismissed));
    QCOMPARE(f.controller->tasks().size(), 1);
}

// A GUI application: the clipboard belongs to it.
QTEST_MAIN(NewDownloadFlowTest)
#include "tst_new_download_flow.moc"
