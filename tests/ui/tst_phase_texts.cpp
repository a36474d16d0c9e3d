// Every phase an engine may show has a text in every language of both front ends: the
// window's eight and the command line's English, which says the same as the window's.

#include "english_texts.h"
#include "engine/task_phases.h"
#include "translation_tables.h"

#include <QTest>

class PhaseTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void everyPhaseHasItsTexts_data();
    void everyPhaseHasItsTexts();
};

void PhaseTextsTest::everyPhaseHasItsTexts_data()
{
    QTest::addColumn<QString>("key");
    for (const char *key : TaskPhases::keys)
        QTest::newRow(key) << QString::fromLatin1(key);
}

void PhaseTextsTest::everyPhaseHasItsTexts()
{
    QFETCH(QString, key);
    QVERIFY2(Translations::isTaskKey(key), "a phase is a key a task may store");
    for (int language = 0; language < Translations::languageCount; ++language) {
        const QString text = Translations::lookup(key, language);
        QVERIFY2(!text.isEmpty() && text != key,
                 qPrintable(QStringLiteral("no text in %1").arg(Translations::languageCodes().at(language))));
    }
    QCOMPARE(englishText(key), Translations::lookup(key, Translations::english));
}

QTEST_GUILESS_MAIN(PhaseTextsTest)
#include "tst_phase_texts.moc"
