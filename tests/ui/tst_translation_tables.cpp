// The eight-language interface texts: shape of the tables, the fixed texts, the lookup rules.

#include "translation_tables.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <utility>

using namespace Translations;

namespace {

struct KeyText
{
    const char *key;
    const char *text;
};

// Every key with its English text, exactly as the product defines them.
const KeyText baseEnglish[] = {
    {"app", "VELTRIDGE Download"},
    {"all", "All tasks"},
    {"active", "Active"},
    {"done", "Completed"},
    {"new", "New download"},
    {"empty", "Give it a link. Keep the rest local."},
    {"link", "Download link"},
    {"choose", "Choose destination"},
    {"filename", "Filename"},
    {"sha256", "SHA-256 checksum (optional)"},
    {"startAt", "Start time (optional)"},
    {"startHint", "e.g. 2026-10-04 22:00"},
    {"invalidSha", "SHA-256 must be 64 hexadecimal characters."},
    {"invalidTime", "Enter a future local time: YYYY-MM-DD HH:mm."},
    {"missingLink", "Enter a link and choose a folder."},
    {"invalidFilename", "Choose a valid filename."},
    {"folderError", "Could not choose the folder. Check permissions."},
    {"add", "Add task"},
    {"cancel", "Cancel"},
    {"open", "Open folder"},
    {"remove", "Remove"},
    {"cancelTask", "Cancel task"},
    {"restart", "Start over"},
    {"pause", "Pause"},
    {"resume", "Resume"},
    {"minute", "min"},
    {"queued", "Queued"},
    {"scheduled", "Scheduled"},
    {"downloading", "Downloading"},
    {"btInitializing", "Initializing BT"},
    {"btDhtConnecting", "Connecting to DHT"},
    {"btMetadata", "Getting metadata"},
    {"btPeers", "Finding peers"},
    {"btWaitingPeers", "Waiting for peers"},
    {"btNetworkRestricted", "Peer connection is blocked. Check VPN or firewall."},
    {"btDamagedData", "A peer sent damaged data; waiting for other peers"},
    {"ed2kSources", "Waiting for sources"},
    {"verifying", "Verifying"},
    {"paused", "Paused"},
    {"complete", "Complete"},
    {"failed", "Failed"},
    {"local", "Files go directly to this device"},
    {"openArchive", "Open with VELTRIDGE Archive"},
    {"licenses", "Open source licenses"},
    {"p2pTitle", "P2P privacy notice"},
    {"p2pBody", "BT / ED2K connects directly to peers, who may see your IP address. BT may upload while downloading; VELTRIDGE Download stops seeding when complete."},
    {"continue", "Continue"},
    {"errorNetwork", "Connection failed. Check your network and source."},
    {"errorTls", "The server certificate could not be verified."},
    {"errorDiskFull", "Not enough disk space."},
    {"errorFileAccess", "Cannot write to the chosen destination."},
    {"errorChecksum", "File verification failed."},
    {"errorNoSource", "No available source was found."},
    {"errorUnsupported", "A download engine for this protocol is not available yet."},
    {"errorServer", "The server refused or interrupted the request."},
    {"errorUnknown", "Download failed. Retry or check the source."},
    {"sftpPasswordTitle", "SFTP sign in"},
    {"sftpPassword", "Password (this connection only)"},
    {"sftpHostKeyTitle", "Verify SFTP server"},
    {"sftpHostKeyChanged", "The server fingerprint changed. Verify it with the administrator before accepting."},
    {"sftpHostKeyNew", "First connection to this server. Check its fingerprint."},
    {"sftpTrust", "Trust and connect"},
    {"sftpUrlHint", "Use sftp://username@host/path; do not include the password in the URL."},
};

const KeyText eightLanguageEnglish[] = {
    {"account", "Account"},
    {"accountOptional", "All local downloads work without an account."},
    {"username", "Username"},
    {"password", "Password"},
    {"signIn", "Sign in"},
    {"signOut", "Sign out"},
    {"register", "Create account"},
    {"accountManage", "Manage account"},
    {"verificationCode", "Verification code"},
    {"mfaInstruction", "Enter the code sent by VELTRIDGE Account."},
    {"lightSync", "Light Sync"},
    {"syncConsent", "Sync interface and safe settings only. No files or credentials."},
    {"shareTasks", "Cross-device tasks"},
    {"taskSyncConsent", "Share safe task metadata for 72 hours. Other devices download from the original source. Authenticated links are excluded."},
    {"syncNow", "Sync now"},
    {"syncWorking", "Syncing"},
    {"syncDone", "Synced"},
    {"syncOff", "Sync is off"},
    {"remote", "Other devices"},
    {"remoteEmpty", "No tasks from other devices. Sign in, enable task sharing, then sync."},
    {"downloadHere", "Download on this device"},
    {"settings", "Settings"},
    {"theme", "Appearance"},
    {"system", "System"},
    {"light", "Light"},
    {"dark", "Dark"},
    {"layout", "List layout"},
    {"comfortable", "Comfortable"},
    {"compact", "Compact"},
    {"defaultDirectory", "Default folder preference"},
    {"downloads", "Downloads"},
    {"documents", "Documents"},
    {"movies", "Videos"},
    {"maxConcurrent", "Concurrent downloads"},
    {"files", "Files"},
    {"allFiles", "This task downloads all files."},
    {"metadataWaiting", "Getting the file list. Please wait."},
    {"authUsername", "Enter the username again on this device."},
    {"accountCredentials", "Incorrect username or password."},
    {"accountCodeInvalid", "The code is invalid or expired. Sign in again."},
    {"accountExpired", "Session expired. Sign in again."},
    {"accountRateLimited", "Too many requests. Try later."},
    {"accountUnavailable", "Account service unavailable. Local downloads still work."},
    {"accountStorage", "Secure storage unavailable. Could not save sign-in."},
    {"syncStorage", "Could not save sync consent. Sync is off."},
    {"syncInvalid", "Sync data did not pass safety checks."},
    {"syncUnavailable", "Sync unavailable. Local downloads still work."},
    {"checksumExpected", "Expected checksum"},
    {"checksumActual", "Actual checksum"},
};

enum Language { zhCN, zhTW, en, ja, ko, fr, th, de };

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QStringList allKeys()
{
    QStringList keys = eightLanguageTexts().keys() + baseTexts().keys();
    keys.sort();
    return keys;
}

bool hasScript(const QString &value, std::initializer_list<QChar::Script> scripts)
{
    const QList<uint> codePoints = value.toUcs4();
    for (uint codePoint : codePoints) {
        for (QChar::Script script : scripts) {
            if (QChar::script(codePoint) == script)
                return true;
        }
    }
    return false;
}

QString firstOf(const QString &value, const QString &characters)
{
    for (QChar c : characters) {
        if (value.contains(c))
            return c;
    }
    return {};
}

} // namespace

class TranslationTablesTest : public QObject
{
    Q_OBJECT

private slots:
    void tablesHaveTheirKeysAndColumns();
    void keysAreCamelCaseAscii();
    void textsAreClean();
    void englishTexts_data();
    void englishTexts();
    void tellingRows_data();
    void tellingRows();
    void lookupEdgeCases_data();
    void lookupEdgeCases();
    void lookupTakesTheLanguageColumn();
    void unknownKeyComesBackInEveryLanguage_data();
    void unknownKeyComesBackInEveryLanguage();
    void systemLocaleGivesTheFirstLanguage_data();
    void systemLocaleGivesTheFirstLanguage();
    void indexOutsideTheListIsEnglish_data();
    void indexOutsideTheListIsEnglish();
    void isTranslationText_data();
    void isTranslationText();
    void everyTextIsATranslationText();
    void isBaseKey_data();
    void isBaseKey();
    void languages_data();
    void languages();
    void fixedFormsKeptInEveryLanguage_data();
    void fixedFormsKeptInEveryLanguage();
    void productNameInThePeerNotice();
    void asianColumnsAreWrittenInTheirScript_data();
    void asianColumnsAreWrittenInTheirScript();
    void chineseColumnsKeepTheirCharacterSet();
    void latinColumnsHoldNoAsianScript();
    void frenchAndGermanAreTranslated();
};

void TranslationTablesTest::tablesHaveTheirKeysAndColumns()
{
    // The 47 eight-language keys the window has always had, the two labels of a failed
    // checksum's digests, and the texts of names in use, the FTP password and the folder no
    // program opened, and the hint that only starting over continues a download; the base keys
    // gained the two errors of a target in use.
    QCOMPARE(eightLanguageTexts().size(), 59);
    QCOMPARE(baseTexts().size(), 65);
    QCOMPARE(moreLanguageTexts().size(), 65);

    const QStringList baseKeys = baseTexts().keys();
    const QStringList moreKeys = moreLanguageTexts().keys();
    QCOMPARE(QSet<QString>(baseKeys.begin(), baseKeys.end()), QSet<QString>(moreKeys.begin(), moreKeys.end()));
    for (const QString &key : eightLanguageTexts().keys())
        QVERIFY2(!baseTexts().contains(key) && !moreLanguageTexts().contains(key), qUtf8Printable(key));
    const QStringList keys = allKeys();
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), 124);

    const std::pair<const QHash<QString, QStringList> *, int> tables[] = {
        {&eightLanguageTexts(), 8}, {&baseTexts(), 3}, {&moreLanguageTexts(), 5}};
    for (const auto &[table, columns] : tables) {
        for (auto row = table->cbegin(); row != table->cend(); ++row)
            QVERIFY2(row->size() == columns, qUtf8Printable(row.key()));
    }
}

void TranslationTablesTest::keysAreCamelCaseAscii()
{
    static const QRegularExpression camelCase(QStringLiteral("^[a-z][A-Za-z0-9]*$"));
    for (const QString &key : allKeys())
        QVERIFY2(camelCase.match(key).hasMatch(), qUtf8Printable(key));
}

void TranslationTablesTest::textsAreClean()
{
    for (const QString &key : allKeys()) {
        for (int language = 0; language < languageCount; ++language) {
            const QString value = lookup(key, language);
            const QString where = key + u'/' + languageCodes().at(language) + QLatin1String(": ") + value;
            QVERIFY2(!value.isEmpty(), qUtf8Printable(where));
            QVERIFY2(!value.front().isSpace() && !value.back().isSpace(), qUtf8Printable(where));
            QVERIFY2(!value.contains(QStringLiteral("  ")), qUtf8Printable(where));
            QVERIFY2(!value.contains(u'%'), qUtf8Printable(where));
            QVERIFY2(!value.contains(u'\n') && !value.contains(u'\t'), qUtf8Printable(where));
        }
    }
}

void TranslationTablesTest::englishTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("english");
    QTest::addColumn<bool>("eightLanguageKey");
    for (const KeyText &row : baseEnglish)
        QTest::newRow(row.key) << QString::fromLatin1(row.key) << text(row.text) << false;
    for (const KeyText &row : eightLanguageEnglish)
        QTest::newRow(row.key) << QString::fromLatin1(row.key) << text(row.text) << true;
}

void TranslationTablesTest::englishTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, english);
    QFETCH(bool, eightLanguageKey);

    QCOMPARE(lookup(key, Translations::english), english);
    QCOMPARE(eightLanguageTexts().contains(key), eightLanguageKey);
    QCOMPARE(baseTexts().contains(key), !eightLanguageKey);
}

void TranslationTablesTest::tellingRows_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("texts");
    const auto row = [](const char *key, std::initializer_list<const char *> texts) {
        QStringList list;
        for (const char *value : texts)
            list << text(value);
        QTest::newRow(key) << QString::fromLatin1(key) << list;
    };
    row("app", {"帆影下载", "帆影下載", "VELTRIDGE Download", "VELTRIDGE ダウンロードマネージャー",
                "VELTRIDGE 다운로드 관리자", "Gestionnaire de téléchargements VELTRIDGE",
                "ตัวจัดการดาวน์โหลด VELTRIDGE", "VELTRIDGE Downloadmanager"});
    row("all", {"全部任务", "所有任務", "All tasks", "すべて", "모든 작업", "Toutes les tâches", "งานทั้งหมด",
                "Alle Aufgaben"});
    row("minute", {"分钟", "分鐘", "min", "分", "분", "min", "นาที", "Min."});
    row("cancel", {"取消", "取消", "Cancel", "キャンセル", "취소", "Annuler", "ยกเลิก", "Abbrechen"});
    row("account", {"个人中心", "個人中心", "Account", "アカウント", "계정", "Compte", "บัญชี", "Konto"});
    row("openArchive", {"使用帆影解压打开", "使用帆影解壓開啟", "Open with VELTRIDGE Archive", "VELTRIDGE 解凍で開く",
                        "VELTRIDGE 압축 해제로 열기", "Ouvrir avec VELTRIDGE Archive",
                        "เปิดด้วย VELTRIDGE Archive", "Mit VELTRIDGE Archive öffnen"});
}

void TranslationTablesTest::tellingRows()
{
    QFETCH(QString, key);
    QFETCH(QStringList, texts);
    QCOMPARE(texts.size(), languageCount);
    for (int language = 0; language < languageCount; ++language)
        QCOMPARE(lookup(key, language), texts.at(language));
}

void TranslationTablesTest::lookupEdgeCases_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("expected");
    QTest::newRow("app zh_CN") << QStringLiteral("app") << 0 << text("帆影下载");
    QTest::newRow("app en") << QStringLiteral("app") << 2 << QStringLiteral("VELTRIDGE Download");
    QTest::newRow("app ko") << QStringLiteral("app") << 4 << text("VELTRIDGE 다운로드 관리자");
    QTest::newRow("account th") << QStringLiteral("account") << 6 << text("บัญชี");
    QTest::newRow("status key de") << QStringLiteral("downloading") << 7 << QStringLiteral("Wird heruntergeladen");
    QTest::newRow("error key ja") << QStringLiteral("errorDiskFull") << 3 << text("ディスクの空き容量が不足しています。");
}

void TranslationTablesTest::lookupEdgeCases()
{
    QFETCH(QString, key);
    QFETCH(int, language);
    QFETCH(QString, expected);
    QCOMPARE(lookup(key, language), expected);
}

void TranslationTablesTest::lookupTakesTheLanguageColumn()
{
    // Language index → (table, column) for every key outside the eight-language table.
    const std::pair<const QHash<QString, QStringList> *, int> columns[languageCount] = {
        {&baseTexts(), 0},         {&moreLanguageTexts(), 0}, {&baseTexts(), 1},         {&baseTexts(), 2},
        {&moreLanguageTexts(), 1}, {&moreLanguageTexts(), 2}, {&moreLanguageTexts(), 3}, {&moreLanguageTexts(), 4},
    };
    for (const QString &key : baseTexts().keys()) {
        for (int language = 0; language < languageCount; ++language) {
            const auto &[table, column] = columns[language];
            QCOMPARE(lookup(key, language), table->value(key).at(column));
        }
    }
    for (const QString &key : eightLanguageTexts().keys()) {
        for (int language = 0; language < languageCount; ++language)
            QCOMPARE(lookup(key, language), eightLanguageTexts().value(key).at(language));
    }
}

void TranslationTablesTest::unknownKeyComesBackInEveryLanguage_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("unknown") << QStringLiteral("noSuchKey");
    QTest::newRow("future error key") << QStringLiteral("errorQuotaExceeded");
    QTest::newRow("other case") << QStringLiteral("App");
    QTest::newRow("a text, not a key") << QStringLiteral("Cancel");
    QTest::newRow("empty") << QString();
}

void TranslationTablesTest::unknownKeyComesBackInEveryLanguage()
{
    QFETCH(QString, key);
    for (int language = 0; language < languageCount; ++language)
        QCOMPARE(lookup(key, language), key);
}

void TranslationTablesTest::systemLocaleGivesTheFirstLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("code");
    QTest::newRow("en_US") << "en_US" << "en";
    QTest::newRow("en_GB") << "en_GB" << "en";
    QTest::newRow("fr_CA") << "fr_CA" << "fr";
    QTest::newRow("de_AT") << "de_AT" << "de";
    QTest::newRow("ja_JP") << "ja_JP" << "ja";
    QTest::newRow("ko_KR") << "ko_KR" << "ko";
    QTest::newRow("th_TH") << "th_TH" << "th";
    QTest::newRow("zh_CN") << "zh_CN" << "zh_CN";
    QTest::newRow("zh_SG") << "zh_SG" << "zh_CN";
    QTest::newRow("zh_TW") << "zh_TW" << "zh_TW";
    QTest::newRow("zh_HK") << "zh_HK" << "zh_TW";
    QTest::newRow("zh_MO") << "zh_MO" << "zh_TW";
    QTest::newRow("zh_Hant_SG") << "zh_Hant_SG" << "zh_TW";
    QTest::newRow("pt_BR: none") << "pt_BR" << "";
    QTest::newRow("C: none") << "C" << "";
}

void TranslationTablesTest::systemLocaleGivesTheFirstLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, code);
    QCOMPARE(codeOfLocale(QLocale(locale)).value_or(QString()), code);
}

void TranslationTablesTest::indexOutsideTheListIsEnglish_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("-1") << -1;
    QTest::newRow("8") << 8;
    QTest::newRow("1000") << 1000;
}

void TranslationTablesTest::indexOutsideTheListIsEnglish()
{
    QFETCH(int, language);
    QCOMPARE(lookup(QStringLiteral("app"), language), QStringLiteral("VELTRIDGE Download"));
    QCOMPARE(lookup(QStringLiteral("account"), language), QStringLiteral("Account"));
    QCOMPARE(lookup(QStringLiteral("noSuchKey"), language), QStringLiteral("noSuchKey"));
    QCOMPARE(localeOf(language).language(), QLocale::English);
}

void TranslationTablesTest::isTranslationText_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("French") << lookup(QStringLiteral("invalidSha"), fr) << true;
    QTest::newRow("French, telling row") << text("Toutes les tâches") << true;
    QTest::newRow("English") << QStringLiteral("SHA-256 must be 64 hexadecimal characters.") << true;
    QTest::newRow("Thai, eight-language table") << text("บัญชี") << true;
    QTest::newRow("German error") << lookup(QStringLiteral("errorUnsupported"), de) << true;
    QTest::newRow("router message") << QStringLiteral("unsupported scheme: gopher") << false;
    QTest::newRow("a key") << QStringLiteral("invalidSha") << false;
    QTest::newRow("other case") << QStringLiteral("cancel") << false;
    QTest::newRow("trailing blank") << QStringLiteral("Cancel ") << false;
    QTest::newRow("part of a text") << QStringLiteral("SHA-256 must be 64") << false;
    QTest::newRow("empty") << QString() << false;
}

void TranslationTablesTest::isTranslationText()
{
    QFETCH(QString, value);
    QFETCH(bool, expected);
    QCOMPARE(Translations::isTranslationText(value), expected);
}

void TranslationTablesTest::everyTextIsATranslationText()
{
    for (const QString &key : allKeys()) {
        for (int language = 0; language < languageCount; ++language)
            QVERIFY2(Translations::isTranslationText(lookup(key, language)), qUtf8Printable(key));
    }
}

void TranslationTablesTest::isBaseKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("expected");
    QTest::newRow("error") << QStringLiteral("errorNetwork") << true;
    QTest::newRow("status") << QStringLiteral("paused") << true;
    QTest::newRow("phase") << QStringLiteral("btMetadata") << true;
    QTest::newRow("app") << QStringLiteral("app") << true;
    QTest::newRow("eight-language key") << QStringLiteral("account") << false;
    QTest::newRow("account error") << QStringLiteral("accountCredentials") << false;
    QTest::newRow("unknown") << QStringLiteral("errorQuotaExceeded") << false;
    QTest::newRow("a text") << QStringLiteral("Paused") << false;
}

void TranslationTablesTest::isBaseKey()
{
    QFETCH(QString, key);
    QFETCH(bool, expected);
    QCOMPARE(Translations::isBaseKey(key), expected);
}

void TranslationTablesTest::languages_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("territory");
    QTest::newRow("zh_CN") << 0 << QStringLiteral("zh_CN") << text("简体中文") << int(QLocale::Chinese) << int(QLocale::China);
    QTest::newRow("zh_TW") << 1 << QStringLiteral("zh_TW") << text("繁體中文") << int(QLocale::Chinese) << int(QLocale::Taiwan);
    QTest::newRow("en") << 2 << QStringLiteral("en") << QStringLiteral("English") << int(QLocale::English) << int(QLocale::AnyTerritory);
    QTest::newRow("ja") << 3 << QStringLiteral("ja") << text("日本語") << int(QLocale::Japanese) << int(QLocale::AnyTerritory);
    QTest::newRow("ko") << 4 << QStringLiteral("ko") << text("한국어") << int(QLocale::Korean) << int(QLocale::AnyTerritory);
    QTest::newRow("fr") << 5 << QStringLiteral("fr") << text("Français") << int(QLocale::French) << int(QLocale::AnyTerritory);
    QTest::newRow("th") << 6 << QStringLiteral("th") << text("ไทย") << int(QLocale::Thai) << int(QLocale::AnyTerritory);
    QTest::newRow("de") << 7 << QStringLiteral("de") << QStringLiteral("Deutsch") << int(QLocale::German) << int(QLocale::AnyTerritory);
}

void TranslationTablesTest::languages()
{
    QFETCH(int, index);
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(int, language);
    QFETCH(int, territory);

    QCOMPARE(languageCodes().size(), languageCount);
    QCOMPARE(languageNames().size(), languageCount);
    QCOMPARE(languageCodes().at(index), code);
    QCOMPARE(languageNames().at(index), name);
    const QLocale locale = localeOf(index);
    QCOMPARE(int(locale.language()), language);
    if (territory != QLocale::AnyTerritory)
        QCOMPARE(int(locale.territory()), territory);
    if (index == zhTW)
        QCOMPARE(locale.script(), QLocale::TraditionalHanScript);
}

void TranslationTablesTest::fixedFormsKeptInEveryLanguage_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("startHint") << QStringLiteral("startHint") << QStringList{QStringLiteral("2026-10-04 22:00")};
    QTest::newRow("invalidTime") << QStringLiteral("invalidTime") << QStringList{QStringLiteral("YYYY-MM-DD HH:mm")};
    QTest::newRow("sftpUrlHint") << QStringLiteral("sftpUrlHint") << QStringList{QStringLiteral("sftp://username@host/path"), QStringLiteral("URL")};
    QTest::newRow("sha256") << QStringLiteral("sha256") << QStringList{QStringLiteral("SHA-256")};
    QTest::newRow("invalidSha") << QStringLiteral("invalidSha") << QStringList{QStringLiteral("SHA-256"), QStringLiteral("64")};
    QTest::newRow("p2pTitle") << QStringLiteral("p2pTitle") << QStringList{QStringLiteral("P2P")};
    QTest::newRow("p2pBody") << QStringLiteral("p2pBody") << QStringList{QStringLiteral("BT / ED2K"), QStringLiteral("IP")};
    QTest::newRow("btInitializing") << QStringLiteral("btInitializing") << QStringList{QStringLiteral("BT")};
    QTest::newRow("btDhtConnecting") << QStringLiteral("btDhtConnecting") << QStringList{QStringLiteral("DHT")};
    QTest::newRow("btNetworkRestricted") << QStringLiteral("btNetworkRestricted") << QStringList{QStringLiteral("VPN")};
    QTest::newRow("sftpPasswordTitle") << QStringLiteral("sftpPasswordTitle") << QStringList{QStringLiteral("SFTP")};
    QTest::newRow("sftpHostKeyTitle") << QStringLiteral("sftpHostKeyTitle") << QStringList{QStringLiteral("SFTP")};
    QTest::newRow("taskSyncConsent") << QStringLiteral("taskSyncConsent") << QStringList{QStringLiteral("72")};
}

void TranslationTablesTest::fixedFormsKeptInEveryLanguage()
{
    QFETCH(QString, key);
    QFETCH(QStringList, parts);
    for (int language = 0; language < languageCount; ++language) {
        const QString value = lookup(key, language);
        for (const QString &part : parts)
            QVERIFY2(value.contains(part), qUtf8Printable(languageCodes().at(language) + QLatin1String(": ") + value));
    }
}

void TranslationTablesTest::productNameInThePeerNotice()
{
    // The notice names the product as the title bar does; the account and archive texts name
    // their product in the same style.
    for (int language = 0; language < languageCount; ++language) {
        const QString where = languageCodes().at(language);
        QVERIFY2(lookup(QStringLiteral("p2pBody"), language).contains(lookup(QStringLiteral("app"), language)), qUtf8Printable(where));
        const QString product = language == zhCN || language == zhTW ? text("帆影") : QStringLiteral("VELTRIDGE");
        QVERIFY2(lookup(QStringLiteral("mfaInstruction"), language).contains(product), qUtf8Printable(where));
        QVERIFY2(lookup(QStringLiteral("openArchive"), language).contains(product), qUtf8Printable(where));
    }
}

void TranslationTablesTest::asianColumnsAreWrittenInTheirScript_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("zh_CN") << int(zhCN);
    QTest::newRow("zh_TW") << int(zhTW);
    QTest::newRow("ja") << int(ja);
    QTest::newRow("ko") << int(ko);
    QTest::newRow("th") << int(th);
}

void TranslationTablesTest::asianColumnsAreWrittenInTheirScript()
{
    QFETCH(int, language);
    // No text of these languages is purely technical: each one carries words of the language,
    // and none carries the kana or hangul of another column.
    for (const QString &key : allKeys()) {
        const QString value = lookup(key, language);
        const QByteArray where = (key + QLatin1String(": ") + value).toUtf8();
        const bool kana = hasScript(value, {QChar::Script_Hiragana, QChar::Script_Katakana});
        const bool hangul = hasScript(value, {QChar::Script_Hangul});
        switch (language) {
        case zhCN:
        case zhTW: QVERIFY2(hasScript(value, {QChar::Script_Han}) && !kana && !hangul, where.constData()); break;
        case ja: QVERIFY2((kana || hasScript(value, {QChar::Script_Han})) && !hangul, where.constData()); break;
        case ko: QVERIFY2(hangul && !kana, where.constData()); break;
        case th: QVERIFY2(hasScript(value, {QChar::Script_Thai}) && !kana && !hangul, where.constData()); break;
        default: QFAIL("not an Asian column");
        }
    }
}

void TranslationTablesTest::chineseColumnsKeepTheirCharacterSet()
{
    // Characters this interface uses whose simplified and traditional forms differ.
    const QString simplified = text("暂务载网设时个连线录码从为开关择请输验证误过无应机据储间数认档后单发点击继续败种传节许隐护权协议级钟队计获"
                                    "检墙处启动标题书并对纹变员实将这来频试户号册轻凭备装观随统浅紧凑适视选删态确换让页区类总专闭阅览简体语图压");
    const QString traditional = text("暫務載網設時個連線錄碼從為開關擇請輸驗證誤過無應機據儲間數認檔後單發點擊繼續敗種傳節許隱護權協議級鐘隊計獲"
                                     "檢牆處啟動標題書並對紋變員實將這來頻試戶號冊輕憑備裝觀隨統淺緊湊適視選刪態確換讓頁區類總專閉閱覽簡體語圖壓");
    QCOMPARE(simplified.size(), traditional.size());
    for (const QString &key : allKeys()) {
        const QString cn = lookup(key, zhCN);
        const QString tw = lookup(key, zhTW);
        QVERIFY2(firstOf(cn, traditional).isEmpty(), qUtf8Printable(key + QLatin1String(": ") + cn));
        QVERIFY2(firstOf(tw, simplified).isEmpty(), qUtf8Printable(key + QLatin1String(": ") + tw));
    }
}

void TranslationTablesTest::latinColumnsHoldNoAsianScript()
{
    for (const QString &key : allKeys()) {
        for (int language : {int(en), int(fr), int(de)}) {
            const QString value = lookup(key, language);
            QVERIFY2(!hasScript(value, {QChar::Script_Han, QChar::Script_Hiragana, QChar::Script_Katakana,
                                        QChar::Script_Hangul, QChar::Script_Thai}),
                     qUtf8Printable(key + QLatin1String(": ") + value));
        }
    }
}

void TranslationTablesTest::frenchAndGermanAreTranslated()
{
    // Only words both languages share with English may stand as they are.
    const QSet<QString> sameInFrench = {QStringLiteral("minute"), QStringLiteral("compact"), QStringLiteral("documents")};
    const QSet<QString> sameInGerman = {QStringLiteral("system"), QStringLiteral("downloads"), QStringLiteral("movies")};
    for (const QString &key : allKeys()) {
        const QString english = lookup(key, Translations::english);
        QCOMPARE(lookup(key, fr) == english, sameInFrench.contains(key));
        QCOMPARE(lookup(key, de) == english, sameInGerman.contains(key));
    }
}

QTEST_GUILESS_MAIN(TranslationTablesTest)

#include "tst_translation_tables.moc"
