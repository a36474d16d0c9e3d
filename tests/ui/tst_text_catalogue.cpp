// The catalogue behind qsTrId: the window's texts in the chosen language from the first
// binding on, the toolkit's own texts left to Qt's catalogues, unknown ids shown as they are.

#include "coro_test.h"
#include "localisation.h"
#include "prefs/download_preferences.h"
#include "temp_folder.h"
#include "text_catalogue.h"
#include "translation_tables.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <memory>

namespace {

enum Language { zhCN = 0, en = 2, ko = 4, de = 7 };

// Texts bound the ways the window binds them: a literal id, an id from a property, an id a
// function picks, and an id no table holds.
const QByteArray bindings = R"(
import QtQuick
QtObject {
    property string command: "paused"
    property string literal: qsTrId("all")
    property string fromProperty: qsTrId(command)
    property string fromFunction: entryText("cancel")
    property string unknown: qsTrId("noSuchKey")
    property string toolkit: qsTranslate("QPlatformTheme", "Cancel")
    function entryText(value) { return qsTrId(value === "cancel" ? "cancelTask" : value) }
}
)";

QString text(const char *key, int language)
{
    return Translations::lookup(QString::fromLatin1(key), language);
}

} // namespace

class TextCatalogueTest : public QObject
{
    Q_OBJECT

private slots:
    void answersItsIdsInItsLanguage_data();
    void answersItsIdsInItsLanguage();
    void leavesOtherTextsToOtherCatalogues();
    void bindingsFollowTheChosenLanguage();
};

void TextCatalogueTest::answersItsIdsInItsLanguage_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");
    QTest::newRow("task list, zh_CN") << int(zhCN) << QStringLiteral("all") << QString::fromUtf8("全部任务");
    QTest::newRow("status, de") << int(de) << QStringLiteral("downloading") << QStringLiteral("Wird heruntergeladen");
    QTest::newRow("account, ko") << int(ko) << QStringLiteral("account") << QString::fromUtf8("계정");
    QTest::newRow("dialog, en") << int(en) << QStringLiteral("close") << QStringLiteral("Close");
    QTest::newRow("unknown id, de") << int(de) << QStringLiteral("noSuchKey") << QStringLiteral("noSuchKey");
    QTest::newRow("a text, not an id") << int(de) << QStringLiteral("Cancel") << QStringLiteral("Cancel");
}

void TextCatalogueTest::answersItsIdsInItsLanguage()
{
    QFETCH(int, language);
    QFETCH(QString, id);
    QFETCH(QString, expected);

    TextCatalogue catalogue(language == zhCN ? en : zhCN);
    catalogue.setLanguage(language);
    QVERIFY(QCoreApplication::installTranslator(&catalogue));
    const QByteArray utf8 = id.toUtf8();
    QCOMPARE(qtTrId(utf8.constData()), expected);
    // Unknown ids get no answer at all, so that another catalogue may give one.
    QCOMPARE(catalogue.translate(nullptr, utf8.constData()).isNull(), !Translations::texts().contains(id));
}

void TextCatalogueTest::leavesOtherTextsToOtherCatalogues()
{
    TextCatalogue catalogue(de);
    QCoreApplication::installTranslator(&catalogue);
    // A request with a context is a toolkit text, even when its source is one of the ids.
    QVERIFY(catalogue.translate("QPlatformTheme", "all").isNull());
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "all"), QStringLiteral("all"));
    QVERIFY(catalogue.translate(nullptr, nullptr).isNull());
    QVERIFY(catalogue.translate("", "").isNull());
}

void TextCatalogueTest::bindingsFollowTheChosenLanguage()
{
    TempFolder folder;
    DownloadPreferences prefs(folder.filePath(QStringLiteral("prefs.json")));
    prefs.setFirstStartLanguage(QStringLiteral("de"));
    await(prefs.load());
    Localisation localisation(prefs, folder.filePath(QStringLiteral("support")));
    QQmlEngine engine;
    localisation.attachEngine(&engine);

    QQmlComponent component(&engine);
    component.setData(bindings, QUrl(QStringLiteral("qrc:/catalogue-test/Texts.qml")));
    std::unique_ptr<QObject> texts(component.create());
    QVERIFY2(texts, qPrintable(component.errorString()));

    const auto expectLanguage = [&](int language, const QString &cancel) {
        QCOMPARE(texts->property("literal").toString(), text("all", language));
        QCOMPARE(texts->property("fromProperty").toString(), text("paused", language));
        QCOMPARE(texts->property("fromFunction").toString(), text("cancelTask", language));
        QCOMPARE(texts->property("unknown").toString(), QStringLiteral("noSuchKey"));
        QCOMPARE(texts->property("toolkit").toString(), cancel);
    };
    // The first evaluation is already in the stored language.
    expectLanguage(de, QStringLiteral("Abbrechen"));
    if (QTest::currentTestFailed())
        return;

    localisation.choose(zhCN);
    expectLanguage(zhCN, QString::fromUtf8("取消"));
    if (QTest::currentTestFailed())
        return;
    localisation.choose(en);
    expectLanguage(en, QStringLiteral("Cancel"));
    QTRY_COMPARE(prefs.value(QStringLiteral("language")).toString(), QStringLiteral("en"));
}

QTEST_MAIN(TextCatalogueTest)

#include "tst_text_catalogue.moc"
