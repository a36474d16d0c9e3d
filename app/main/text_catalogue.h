#pragma once

#include <QTranslator>

#include <atomic>

// Answers qsTrId (and qtTrId) with the interface texts in one of the eight languages. Every
// other request, one with a context (the toolkit's own texts) or an id the table lacks, gets a
// null string: the next installed catalogue answers it, or the id itself shows.
class TextCatalogue : public QTranslator
{
    Q_OBJECT

public:
    explicit TextCatalogue(int languageIndex, QObject *parent = nullptr);

    int language() const { return m_language; }
    // Takes effect at the next lookup; the QML engine's retranslate() shows it.
    void setLanguage(int languageIndex);

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    // Never empty: an application only announces a language change for a catalogue with texts.
    bool isEmpty() const override { return false; }

private:
    // Lookups may come from any thread.
    std::atomic<int> m_language;
};
