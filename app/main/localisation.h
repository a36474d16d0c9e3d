#pragma once

#include "text_catalogue.h"
#include "translation_tables.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTranslator>
#include <QtQml/qqmlregistration.h>

#include <memory>

class DownloadPreferences;
class QQmlEngine;

// The interface language: which of the eight languages is shown, the catalogue that answers
// the window's qsTrId, the lookup the C++ parts use, and the toolkit's own translations for
// the standard controls. The preference "language" is the source of the choice; the language
// menu changes it.
class Localisation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The interface language is made by the window's state.")
    Q_PROPERTY(int languageIndex READ languageIndex NOTIFY languageChanged)
    Q_PROPERTY(QStringList languageNames READ languageNames CONSTANT)

public:
    Localisation(DownloadPreferences &prefs, QString supportFolder, QObject *parent = nullptr);

    int languageIndex() const { return m_languageIndex; }
    QStringList languageNames() const { return Translations::languageNames(); }

    // The current language's lookup, for the texts C++ hands to the window.
    Translate translate() const;

    // Shows the language at once, then stores the choice (language file, then preference)
    // without making the caller wait.
    Q_INVOKABLE void choose(int languageIndex);

    // The QML engine whose texts (qsTrId and the toolkit's) follow the language.
    void attachEngine(QQmlEngine *engine);
    // An application engine installs Qt's catalogue of the locale it was created in (when it
    // loads its first file) and keeps it for good: the toolkit's texts would stay in that
    // language after a change. Removes it; the catalogues here follow the interface language.
    void dropEngineCatalogue();

    // Writes the index to the language file and then the preference; file-system failures
    // are ignored (the choice then lasts until the next preference notification).
    QCoro::Task<> saveLanguage(int languageIndex);

signals:
    void languageChanged();

private:
    void _preferencesChanged();
    void _show(int languageIndex);
    void _loadToolkitTexts();
    void _applyToEngine();

    DownloadPreferences &m_prefs;
    QString m_supportFolder;
    int m_languageIndex = 0;
    QPointer<QQmlEngine> m_engine;
    std::unique_ptr<TextCatalogue> m_catalogue;
    std::unique_ptr<QTranslator> m_baseTexts;
    std::unique_ptr<QTranslator> m_controlTexts;
};
