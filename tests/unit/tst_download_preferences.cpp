#include "prefs/account_failure.h"
#include "coro_test.h"
#include "engine/download_errors.h"
#include "prefs/download_preferences.h"
#include "temp_folder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <exception>
#include <vector>

namespace {

const QString fileName = QStringLiteral("download-preferences-v1.json");
const QString oldId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QByteArray defaultsJson = R"({"theme":"dark","language":"zh_CN","layout":"comfortable",)"
                                R"("directory":"downloads","max_concurrent":2,"notifications":false})";

// Runs the task to its end and rethrows its failure; the shared await() would wait forever
// for a task that throws.
QCoro::Task<> catching(QCoro::Task<> task, std::exception_ptr &failure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
}

void run(QCoro::Task<> &&task)
{
    std::exception_ptr failure;
    await(catching(std::move(task), failure));
    if (failure)
        std::rethrow_exception(failure);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(contents), contents.size());
}

bool isDeviceId(const QString &id)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{32}")));
    return pattern.match(id).hasMatch();
}

QByteArray document(const QString &id, const QByteArray &preferences)
{
    return R"({"device_id":")" + id.toUtf8() + R"(","preferences":)" + preferences + "}";
}

// The preferences text with one member's value replaced: withMember(json, "theme", "\"light\"").
QByteArray withMember(QByteArray json, const QString &key, const QByteArray &value)
{
    const QRegularExpression memberPattern(QStringLiteral("\"%1\":[^,}]*").arg(key));
    const QString text = QString::fromUtf8(json).replace(memberPattern, QStringLiteral("\"%1\":%2").arg(key, QString::fromUtf8(value)));
    return text.toUtf8();
}

PreferenceEntries defaultsWith(const PreferenceEntries &changes)
{
    PreferenceEntries entries = DownloadPreferences::defaults();
    for (const auto &[key, value] : changes) {
        for (auto &entry : entries) {
            if (entry.first == key)
                entry.second = value;
        }
    }
    return entries;
}

// Keys, values and their types in order; QVariant alone would call true equal to 1.
QString shown(const PreferenceEntries &entries)
{
    QStringList parts;
    for (const auto &[key, value] : entries)
        parts << QStringLiteral("%1=%2(%3)").arg(key, value.toString(), QString::fromLatin1(value.typeName()));
    return parts.join(u", ");
}

} // namespace

class TestDownloadPreferences : public QObject
{
    Q_OBJECT

private slots:
    void firstStartWritesDefaultsAndNewIdentifier();
    void languageFileIsMigratedOnlyWithoutPreferencesFile_data();
    void languageFileIsMigratedOnlyWithoutPreferencesFile();
    void unusableFileFallsBackWithNewIdentifier_data();
    void unusableFileFallsBackWithNewIdentifier();
    void validFileIsTakenAsIsAndNotRewritten();
    void invalidChangeIsRefusedAndChangesNothing_data();
    void invalidChangeIsRefusedAndChangesNothing();
    void validChangeIsWrittenThenAnnounced_data();
    void validChangeIsWrittenThenAnnounced();
    void quickChangesAreWrittenInOrder();
    void failedWriteIsReportedAndLaterWritesWork_data();
    void failedWriteIsReportedAndLaterWritesWork();
    void loadFailsWhenTheFileCannotBeWritten();
    void logicalDirectoryNamesTheUserFolder_data();
    void logicalDirectoryNamesTheUserFolder();
};

void TestDownloadPreferences::firstStartWritesDefaultsAndNewIdentifier()
{
    TempFolder folder;
    const QString file = folder.filePath(QStringLiteral("not/yet/") + fileName);
    DownloadPreferences preferences(file);
    run(preferences.load());

    QCOMPARE(shown(preferences.preferences()), shown(DownloadPreferences::defaults()));
    QVERIFY2(isDeviceId(preferences.deviceId()), qPrintable(preferences.deviceId()));
    QCOMPARE(readAll(file), document(preferences.deviceId(), defaultsJson));
    QVERIFY(!QFile::exists(file + QStringLiteral(".pending")));

    DownloadPreferences elsewhere(folder.filePath(QStringLiteral("elsewhere/") + fileName));
    run(elsewhere.load());
    QVERIFY(elsewhere.deviceId() != preferences.deviceId());
}

void TestDownloadPreferences::languageFileIsMigratedOnlyWithoutPreferencesFile_data()
{
    QTest::addColumn<QByteArray>("languageFile");    // null: none
    QTest::addColumn<QByteArray>("preferencesFile"); // empty: none
    QTest::addColumn<QString>("systemLanguage");     // empty: the system's is none of the eight
    QTest::addColumn<QString>("language");

    const QByteArray english = document(oldId, withMember(defaultsJson, QStringLiteral("language"), "\"en\""));
    const QByteArray none;
    QTest::newRow("3 is ja") << QByteArray("3") << QByteArray() << QString() << "ja";
    QTest::newRow("7 is de") << QByteArray("7") << QByteArray() << QString() << "de";
    QTest::newRow("8 ignored") << QByteArray("8") << QByteArray() << QString() << "zh_CN";
    QTest::newRow("-1 ignored") << QByteArray("-1") << QByteArray() << QString() << "zh_CN";
    QTest::newRow("text ignored") << QByteArray("abc") << QByteArray() << QString() << "zh_CN";
    QTest::newRow("valid preferences file wins") << QByteArray("3") << english << QString() << "en";
    QTest::newRow("unreadable preferences file wins") << QByteArray("3") << QByteArray("{") << QString() << "zh_CN";
    // A first start (neither file) takes the system's language when it is one of the eight.
    QTest::newRow("first start, system in French") << none << QByteArray() << "fr" << "fr";
    QTest::newRow("first start, system in Traditional Chinese") << none << QByteArray() << "zh_TW" << "zh_TW";
    QTest::newRow("first start, system in none of the eight") << none << QByteArray() << QString() << "zh_CN";
    QTest::newRow("language file wins over the system") << QByteArray("3") << QByteArray() << "fr" << "ja";
    QTest::newRow("bad language file: no first start") << QByteArray("8") << QByteArray() << "fr" << "zh_CN";
    QTest::newRow("preferences file wins over the system") << none << english << "fr" << "en";
    QTest::newRow("unreadable preferences file: no first start") << none << QByteArray("{") << "fr" << "zh_CN";
}

void TestDownloadPreferences::languageFileIsMigratedOnlyWithoutPreferencesFile()
{
    QFETCH(QByteArray, languageFile);
    QFETCH(QByteArray, preferencesFile);
    QFETCH(QString, systemLanguage);
    QFETCH(QString, language);

    TempFolder folder;
    const QString file = folder.filePath(fileName);
    if (!languageFile.isNull())
        writeFile(folder.filePath(QStringLiteral("interface_language_v1")), languageFile);
    if (!preferencesFile.isEmpty())
        writeFile(file, preferencesFile);
    DownloadPreferences preferences(file);
    if (!systemLanguage.isEmpty())
        preferences.setFirstStartLanguage(systemLanguage);
    run(preferences.load());

    QCOMPARE(shown(preferences.preferences()), shown(defaultsWith({{QStringLiteral("language"), language}})));
    const QByteArray expected = withMember(defaultsJson, QStringLiteral("language"), '"' + language.toUtf8() + '"');
    QCOMPARE(readAll(file), document(preferences.deviceId(), expected));
}

void TestDownloadPreferences::unusableFileFallsBackWithNewIdentifier_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("keepsPreferences");

    const QByteArray id = oldId.toUtf8();
    const QByteArray kept = R"({"theme":"light","max_concurrent":5})";
    const auto file = [&](const QByteArray &idText, const QByteArray &preferences) {
        return R"({"device_id":")" + idText + R"(","preferences":)" + preferences + "}";
    };
    const QByteArray deep = QByteArray(1000000, '[') + QByteArray(1000000, ']');

    QTest::newRow("not JSON") << file(id, kept).chopped(1) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("no preferences") << QByteArray(R"({"device_id":")" + id + R"(","theme":"light"})") << false;
    QTest::newRow("preferences not an object") << file(id, R"([["theme","light"]])") << false;
    QTest::newRow("max_concurrent 9") << file(id, R"({"theme":"light","max_concurrent":9})") << false;
    QTest::newRow("max_concurrent 2.0") << file(id, R"({"theme":"light","max_concurrent":2.0})") << false;
    QTest::newRow("key outside the six") << file(id, R"({"theme":"light","colour":"red"})") << false;
    QTest::newRow("repeated key") << file(id, R"({"theme":"light","theme":"system"})") << false;
    QTest::newRow("deeply nested value") << file(id, R"({"theme":)" + deep + "}") << false;
    QTest::newRow("upper-case id") << file(id.toUpper(), kept) << true;
    QTest::newRow("id with a line break") << file(id + "\\n", kept) << true;
    QTest::newRow("no id") << QByteArray(R"({"preferences":)" + kept + "}") << true;
}

void TestDownloadPreferences::unusableFileFallsBackWithNewIdentifier()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, keepsPreferences);

    TempFolder folder;
    const QString file = folder.filePath(fileName);
    writeFile(file, contents);
    writeFile(folder.filePath(QStringLiteral("interface_language_v1")), "3");
    DownloadPreferences preferences(file);
    run(preferences.load());

    QVERIFY2(isDeviceId(preferences.deviceId()), qPrintable(preferences.deviceId()));
    QVERIFY(preferences.deviceId() != oldId);
    PreferenceEntries expected = DownloadPreferences::defaults();
    QByteArray expectedJson = defaultsJson;
    if (keepsPreferences) {
        expected = defaultsWith({{QStringLiteral("theme"), QStringLiteral("light")}, {QStringLiteral("max_concurrent"), 5}});
        expectedJson = withMember(withMember(defaultsJson, QStringLiteral("theme"), "\"light\""),
                                  QStringLiteral("max_concurrent"), "5");
    }
    QCOMPARE(shown(preferences.preferences()), shown(expected));
    QCOMPARE(readAll(file), document(preferences.deviceId(), expectedJson));
}

void TestDownloadPreferences::validFileIsTakenAsIsAndNotRewritten()
{
    TempFolder folder;
    const QString file = folder.filePath(fileName);
    const QByteArray contents = "{ \"preferences\": { \"notifications\": true, \"max_concurrent\": 8, \"language\": \"fr\" },\n"
                                "  \"device_id\": \"" + oldId.toUtf8() + "\" }\n";
    writeFile(file, contents);
    DownloadPreferences preferences(file);
    run(preferences.load());

    QCOMPARE(preferences.deviceId(), oldId);
    QCOMPARE(shown(preferences.preferences()),
             shown(defaultsWith({{QStringLiteral("language"), QStringLiteral("fr")},
                                 {QStringLiteral("max_concurrent"), 8},
                                 {QStringLiteral("notifications"), true}})));
    QCOMPARE(preferences.maxConcurrent(), 8);
    QCOMPARE(readAll(file), contents);
    QVERIFY(!QFile::exists(file + QStringLiteral(".pending")));
}

void TestDownloadPreferences::invalidChangeIsRefusedAndChangesNothing_data()
{
    QTest::addColumn<PreferenceEntries>("entries");

    const QString limit = QStringLiteral("max_concurrent");
    QTest::newRow("max_concurrent 0") << PreferenceEntries{{limit, 0}};
    QTest::newRow("max_concurrent 9") << PreferenceEntries{{limit, qlonglong(9)}};
    QTest::newRow("max_concurrent 2.5") << PreferenceEntries{{limit, 2.5}};
    QTest::newRow("max_concurrent 2.0") << PreferenceEntries{{limit, 2.0}};
    QTest::newRow("max_concurrent \"2\"") << PreferenceEntries{{limit, QStringLiteral("2")}};
    QTest::newRow("max_concurrent true") << PreferenceEntries{{limit, true}};
    QTest::newRow("notifications 1") << PreferenceEntries{{QStringLiteral("notifications"), 1}};
    QTest::newRow("theme blue") << PreferenceEntries{{QStringLiteral("theme"), QStringLiteral("blue")}};
    QTest::newRow("unknown key") << PreferenceEntries{{QStringLiteral("colour"), QStringLiteral("dark")}};
    QTest::newRow("null") << PreferenceEntries{{QStringLiteral("theme"), QVariant::fromValue(nullptr)}};
    QTest::newRow("no value") << PreferenceEntries{{QStringLiteral("layout"), QVariant()}};
    QTest::newRow("valid entry before an invalid one")
        << PreferenceEntries{{QStringLiteral("theme"), QStringLiteral("light")}, {limit, 0}};
}

void TestDownloadPreferences::invalidChangeIsRefusedAndChangesNothing()
{
    QFETCH(PreferenceEntries, entries);

    TempFolder folder;
    const QString file = folder.filePath(fileName);
    DownloadPreferences preferences(file);
    run(preferences.load());
    const QByteArray before = readAll(file);
    QSignalSpy changed(&preferences, &DownloadPreferences::changed);

    try {
        run(entries.size() == 1 ? preferences.set(entries[0].first, entries[0].second) : preferences.apply(entries));
        QFAIL("the change was accepted");
    } catch (const AccountFailure &failure) {
        QCOMPARE(failure.code(), QStringLiteral("syncInvalid"));
    }
    QCOMPARE(shown(preferences.preferences()), shown(DownloadPreferences::defaults()));
    QCOMPARE(readAll(file), before);
    QCOMPARE(changed.count(), 0);
}

void TestDownloadPreferences::validChangeIsWrittenThenAnnounced_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("max_concurrent 8") << "max_concurrent" << QVariant(8) << QByteArray("8");
    QTest::newRow("max_concurrent 1, 64-bit") << "max_concurrent" << QVariant(qlonglong(1)) << QByteArray("1");
    QTest::newRow("notifications") << "notifications" << QVariant(true) << QByteArray("true");
    QTest::newRow("language de") << "language" << QVariant(QStringLiteral("de")) << QByteArray("\"de\"");
    QTest::newRow("directory movies") << "directory" << QVariant(QStringLiteral("movies")) << QByteArray("\"movies\"");
}

void TestDownloadPreferences::validChangeIsWrittenThenAnnounced()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, written);

    TempFolder folder;
    const QString file = folder.filePath(fileName);
    DownloadPreferences preferences(file);
    run(preferences.load());
    QList<QByteArray> fileWhenAnnounced;
    connect(&preferences, &DownloadPreferences::changed, this, [&] { fileWhenAnnounced << readAll(file); });

    QCoro::Task<> change = preferences.set(key, value);
    QCOMPARE(preferences.value(key), value); // in memory at once
    QCOMPARE(fileWhenAnnounced.size(), 0);   // announced only after the write
    run(std::move(change));

    const QByteArray expected = document(preferences.deviceId(), withMember(defaultsJson, key, written));
    QCOMPARE(fileWhenAnnounced, QList<QByteArray>{expected});
    QCOMPARE(readAll(file), expected);
}

void TestDownloadPreferences::quickChangesAreWrittenInOrder()
{
    TempFolder folder;
    const QString file = folder.filePath(fileName);
    DownloadPreferences preferences(file);
    run(preferences.load());
    writeFile(file + QStringLiteral(".pending"), "left by an interrupted write");
    QSignalSpy changed(&preferences, &DownloadPreferences::changed);

    std::vector<QCoro::Task<>> changes;
    changes.push_back(preferences.set(QStringLiteral("theme"), QStringLiteral("light")));
    changes.push_back(preferences.set(QStringLiteral("language"), QStringLiteral("en")));
    for (int limit = 1; limit <= 8; ++limit)
        changes.push_back(preferences.set(QStringLiteral("max_concurrent"), limit));
    for (QCoro::Task<> &change : changes)
        run(std::move(change));

    QByteArray expected = withMember(defaultsJson, QStringLiteral("theme"), "\"light\"");
    expected = withMember(expected, QStringLiteral("language"), "\"en\"");
    expected = withMember(expected, QStringLiteral("max_concurrent"), "8");
    QCOMPARE(readAll(file), document(preferences.deviceId(), expected));
    QVERIFY(!QFile::exists(file + QStringLiteral(".pending")));
    QCOMPARE(changed.count(), int(changes.size()));
}

enum class Obstacle { folderIsAFile, fileIsAFolder };

void TestDownloadPreferences::failedWriteIsReportedAndLaterWritesWork_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::newRow("folder is a file") << Obstacle::folderIsAFile;
    QTest::newRow("file is a folder") << Obstacle::fileIsAFolder;
}

void TestDownloadPreferences::failedWriteIsReportedAndLaterWritesWork()
{
    QFETCH(Obstacle, obstacle);

    TempFolder folder;
    const QString subfolder = folder.filePath(QStringLiteral("support"));
    const QString file = subfolder + u'/' + fileName;
    DownloadPreferences preferences(file);
    run(preferences.load());
    QSignalSpy changed(&preferences, &DownloadPreferences::changed);

    if (obstacle == Obstacle::folderIsAFile) {
        QVERIFY(QDir(subfolder).removeRecursively());
        writeFile(subfolder, "in the way");
    } else {
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkpath(file + QStringLiteral("/in the way")));
    }
    try {
        run(preferences.set(QStringLiteral("theme"), QStringLiteral("light")));
        QFAIL("the write succeeded");
    } catch (const FileSystemError &error) {
        QVERIFY2(error.osErrorCode().has_value(), error.what());
    }
    QCOMPARE(changed.count(), 0);
    QCOMPARE(preferences.value(QStringLiteral("theme")), QVariant(QStringLiteral("light")));
    QVERIFY(!QFile::exists(file + QStringLiteral(".pending")));

    if (obstacle == Obstacle::folderIsAFile)
        QVERIFY(QFile::remove(subfolder));
    else
        QVERIFY(QDir(file).removeRecursively());
    run(preferences.set(QStringLiteral("layout"), QStringLiteral("compact")));

    QCOMPARE(changed.count(), 1);
    const QByteArray expected = withMember(withMember(defaultsJson, QStringLiteral("theme"), "\"light\""),
                                           QStringLiteral("layout"), "\"compact\"");
    QCOMPARE(readAll(file), document(preferences.deviceId(), expected));
}

void TestDownloadPreferences::loadFailsWhenTheFileCannotBeWritten()
{
    TempFolder folder;
    writeFile(folder.filePath(QStringLiteral("support")), "in the way");
    DownloadPreferences preferences(folder.filePath(QStringLiteral("support/") + fileName));
    QVERIFY_THROWS_EXCEPTION(FileSystemError, run(preferences.load()));
}

void TestDownloadPreferences::logicalDirectoryNamesTheUserFolder_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("folder");
    QTest::newRow("downloads") << "downloads" << "dl";
    QTest::newRow("documents") << "documents" << "docs";
    QTest::newRow("movies") << "movies" << "films";
}

void TestDownloadPreferences::logicalDirectoryNamesTheUserFolder()
{
    QFETCH(QString, directory);
    QFETCH(QString, folder);

    TempFolder home;
    writeFile(home.filePath(QStringLiteral("user-dirs.dirs")),
              "XDG_DOWNLOAD_DIR=\"" + home.filePath(QStringLiteral("dl")).toUtf8() + "\"\n"
              "XDG_DOCUMENTS_DIR=\"" + home.filePath(QStringLiteral("docs")).toUtf8() + "\"\n"
              "XDG_VIDEOS_DIR=\"" + home.filePath(QStringLiteral("films")).toUtf8() + "\"\n");
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    const bool hadPrevious = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const auto restore = qScopeGuard([&] {
        if (hadPrevious)
            qputenv("XDG_CONFIG_HOME", previous);
        else
            qunsetenv("XDG_CONFIG_HOME");
    });

    DownloadPreferences preferences(home.filePath(fileName));
    run(preferences.load());
    run(preferences.set(QStringLiteral("directory"), directory));

    QCOMPARE(await(preferences.logicalDirectory()).value_or(QStringLiteral("<none>")), home.filePath(folder));
    QVERIFY(!QFileInfo::exists(home.filePath(folder)));
}

QTEST_GUILESS_MAIN(TestDownloadPreferences)
#include "tst_download_preferences.moc"
