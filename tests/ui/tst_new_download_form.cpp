// The state of one new-download dialog, without a window: the name that follows the link, the
// source's answer, the folder choice, the error line and the answer of the add button.

#include "flow_fixture.h"
#include "links/link_router.h"
#include "new_download_form.h"
#include "source_name_lookup.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

QString httpLink(const QString &name)
{
    return QStringLiteral("https://example.test/files/") + name;
}

// A source that names what every link downloads, once asked.
FileNameLookup namingSource(const QString &name, bool folder)
{
    return [name, folder](LinkRoute) -> QCoro::Task<std::optional<SourceName>> {
        co_return SourceName{name, folder};
    };
}

} // namespace

class NewDownloadFormTest : public QObject
{
    Q_OBJECT

private:
    struct Fixture : FlowFixture
    {
        SourceNameLookup sourceNames;

        Fixture()
            : FlowFixture([](const QString &key) { return textOf(key); }, QStringLiteral("support"))
        {
            QDir().mkpath(downloads());
        }

        QString downloads() const { return folder.filePath(QStringLiteral("downloads")); }

        // A form set up as the dialog sets it up: the starting fields, then completion.
        std::unique_ptr<NewDownloadForm> open(const QString &link, const QString &name = {}, const QString &folder = {})
        {
            auto form = std::make_unique<NewDownloadForm>();
            form->classBegin();
            form->setFlow(flow.get());
            form->setSourceNames(&sourceNames);
            form->setLink(link);
            form->setFileName(name);
            form->setFolder(folder);
            form->componentComplete();
            return form;
        }
    };

private slots:
    void init() { QStandardPaths::setTestModeEnabled(true); }

    // Until a name is typed, the name follows the link; a typed name stays through link edits.
    void nameFollowsTheLinkUntilTyped()
    {
        Fixture f;
        const auto form = f.open(httpLink(QStringLiteral("a.iso")));
        QVERIFY(form->nameFollowsLink());
        QCOMPARE(form->fileName(), QStringLiteral("a.iso"));
        form->setLink(httpLink(QStringLiteral("b.iso")));
        QCOMPARE(form->fileName(), QStringLiteral("b.iso"));
        form->setLink(QString());
        QCOMPARE(form->fileName(), QString());

        form->setFileName(QStringLiteral("mine.iso"));
        QVERIFY(!form->nameFollowsLink());
        form->setLink(httpLink(QStringLiteral("c.iso")));
        QCOMPARE(form->fileName(), QStringLiteral("mine.iso"));
    }

    // A name handed over with the link (another device's task, a browser) is kept like a typed one.
    void handedOverNameStands()
    {
        Fixture f;
        const auto form = f.open(httpLink(QStringLiteral("a.iso")), QStringLiteral("Report.pdf"));
        QVERIFY(!form->nameFollowsLink());
        QCOMPARE(form->fileName(), QStringLiteral("Report.pdf"));
        form->setLink(httpLink(QStringLiteral("b.iso")));
        QCOMPARE(form->fileName(), QStringLiteral("Report.pdf"));
    }

    void sourceAnswerReplacesOnlyAFollowingName_data()
    {
        QTest::addColumn<QString>("given");   // the name handed over; "" lets it follow the link
        QTest::addColumn<bool>("folder");     // the source makes a folder
        QTest::addColumn<QString>("expected");
        QTest::newRow("following name, one file") << QString() << false << QStringLiteral("named.iso");
        QTest::newRow("following name, a folder") << QString() << true << QStringLiteral("named.iso");
        QTest::newRow("given name stands") << QStringLiteral("mine.iso") << false << QStringLiteral("mine.iso");
    }

    void sourceAnswerReplacesOnlyAFollowingName()
    {
        QFETCH(QString, given);
        QFETCH(bool, folder);
        QFETCH(QString, expected);
        Fixture f;
        f.sourceNames.setLookup(namingSource(QStringLiteral("named.iso"), folder));
        const auto form = f.open(httpLink(QStringLiteral("descriptor.meta4")), given);
        QTRY_COMPARE(form->sourceIsFolder(), folder);
        QTRY_COMPARE(form->fileName(), expected);
        // A link edit forgets what the old link's source said until the new one answers.
        f.sourceNames.setLookup({});
        form->setLink(httpLink(QStringLiteral("plain.iso")));
        QVERIFY(!form->sourceIsFolder());
    }

    // An answer about a link the user has since changed is not applied.
    void answerForAnEarlierLinkIsIgnored()
    {
        Fixture f;
        const auto form = f.open(QString());
        emit f.sourceNames.found(httpLink(QStringLiteral("old.meta4")), QStringLiteral("old.iso"), true);
        QCOMPARE(form->fileName(), QString());
        QVERIFY(!form->sourceIsFolder());
    }

    // The add button: the flow's checks fill the error line; an edit clears it; fields that
    // pass are answered.
    void addShowsTheProblemOrAnswersTheFields()
    {
        Fixture f;
        const auto form = f.open(httpLink(QStringLiteral("a.iso")));
        QSignalSpy accepted(form.get(), &NewDownloadForm::accepted);
        form->add();
        QCOMPARE(form->error(), textOf(QStringLiteral("missingLink")));
        QCOMPARE(accepted.size(), 0);

        form->setChecksum(QStringLiteral("abc"));
        QCOMPARE(form->error(), QString());
        form->setFolder(QDir::toNativeSeparators(f.downloads()));
        form->add();
        QCOMPARE(form->error(), textOf(QStringLiteral("invalidSha")));
        form->setChecksum(QString());
        form->add();
        QCOMPARE(accepted.size(), 1);
        const QVariantMap answer = accepted.first().first().toMap();
        QCOMPARE(answer.value(QStringLiteral("link")).toString(), httpLink(QStringLiteral("a.iso")));
        QCOMPARE(answer.value(QStringLiteral("fileName")).toString(), QStringLiteral("a.iso"));
        QCOMPARE(answer.value(QStringLiteral("folder")).toString(), QDir::toNativeSeparators(f.downloads()));
        QVERIFY(!answer.contains(QStringLiteral("replace")));
    }

    // A checksum for a source that makes a folder is refused before the dialog closes.
    void checksumRefusedForAFolderResult()
    {
        Fixture f;
        const auto form = f.open(httpLink(QStringLiteral("a.torrent")), {}, QDir::toNativeSeparators(f.downloads()));
        form->setSourceIsFolder(true);
        form->setChecksum(QStringLiteral("0123456789abcdef").repeated(4));
        form->add();
        QCOMPARE(form->error(), textOf(QStringLiteral("checksumNeedsOneFile")));
    }

    // A name held by a failed task: the error line offers to replace it, and the answer says
    // which task goes.
    void failedHolderOfTheNameCanBeReplaced()
    {
        Fixture f;
        const QString target = QDir::toNativeSeparators(QDir(f.downloads()).filePath(QStringLiteral("a.iso")));
        const TaskPtr failed =
            await(f.controller->add(LinkRouter::route(httpLink(QStringLiteral("old/a.iso"))), target, {}, {}, {}));
        failed->status = DownloadStatus::failed;
        const auto form = f.open(httpLink(QStringLiteral("a.iso")), {}, QDir::toNativeSeparators(f.downloads()));
        QSignalSpy accepted(form.get(), &NewDownloadForm::accepted);
        form->replace();
        QCOMPARE(accepted.size(), 0); // nothing offered yet
        form->add();
        QCOMPARE(form->error(), textOf(QStringLiteral("targetInUse")));
        QCOMPARE(form->replaceable(), failed->id);
        form->replace();
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(accepted.first().first().toMap().value(QStringLiteral("replace")).toString(), failed->id);
    }

    // The picker starts in the folder the dialog shows; what it returns is shown, remembered for
    // the next dialog, fills an empty name and clears the error line.
    void folderChoiceIsShownRememberedAndFillsTheName()
    {
        Fixture f;
        QVERIFY(QDir(f.downloads()).mkpath(QStringLiteral("inbox")));
        const QString inbox = QDir::toNativeSeparators(QDir(f.downloads()).filePath(QStringLiteral("inbox")));
        const auto form = f.open(httpLink(QStringLiteral("a.iso")), {}, inbox);
        form->setFileName(QStringLiteral("  "));
        form->add();
        QVERIFY(!form->error().isEmpty());

        QSignalSpy picker(form.get(), &NewDownloadForm::folderPickerRequested);
        form->chooseFolder();
        QTRY_COMPARE(picker.size(), 1);
        QCOMPARE(picker.first().first().toUrl(), QUrl::fromLocalFile(QDir::fromNativeSeparators(inbox)));

        form->folderChosen(QUrl::fromLocalFile(f.downloads()));
        QCOMPARE(form->folder(), QDir::toNativeSeparators(f.downloads()));
        QCOMPARE(form->fileName(), QStringLiteral("a.iso"));
        QCOMPARE(form->error(), QString());

        // The session's next dialog starts there.
        f.broker.setAttached(true);
        f.flow->openNew();
        QTRY_COMPARE(f.asked.size(), 1);
        QCOMPARE(f.asked.first().fields.value(QStringLiteral("folder")).toString(),
                 QDir::toNativeSeparators(f.downloads()));
    }
};

QTEST_MAIN(NewDownloadFormTest)
#include "tst_new_download_form.moc"
