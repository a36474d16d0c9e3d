#include "localisation.h"
#include "files/private_files.h"

#include "engine/download_errors.h"
#include "prefs/download_preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QQmlEngine>
#include <QSaveFile>

namespace {

int indexOfCode(const QString &code)
{
    const int index = Translations::languageCodes().indexOf(code);
    return index < 0 ? Translations::english : index;
}

void writeLanguageFile(const QString &folder, int languageIndex)
{
    PrivateFiles::createFolder(folder, QStringLiteral("Cannot create the folder"));
    const QString path = QDir(folder).filePath(QStringLiteral("interface_language_v1"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw FileSystemError(QStringLiteral("Cannot write the language file"), path);
    file.write(QByteArray::number(languageIndex));
    if (!file.commit())
        throw FileSystemError(QStringLiteral("Cannot write the language file"), path);
}

std::unique_ptr<QTranslator> toolkitCatalogue(const QString &catalogue, const QLocale &locale)
{
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(locale, catalogue, QStringLiteral("_"), folder))
        return nullptr;
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

QCoro::Task<> saveQuietly(QPointer<Localisation> self, int languageIndex)
{
    try {
        QCoro::Task<> save = self->saveLanguage(languageIndex);
        co_await save;
    } catch (...) {
        // Only the preferences write can fail here; the language stays shown regardless.
    }
}

} // namespace

Localisation::Localisation(DownloadPreferences &prefs, QString supportFolder, QObject *parent)
    : QObject(parent)
    , m_prefs(prefs)
    , m_supportFolder(std::move(supportFolder))
{
    m_languageIndex = indexOfCode(m_prefs.value(QStringLiteral("language")).toString());
    // Installed before any QML loads, so that the first frame is in the chosen language.
    m_catalogue = std::make_unique<TextCatalogue>(m_languageIndex);
    QCoreApplication::installTranslator(m_catalogue.get());
    connect(&m_prefs, &DownloadPreferences::changed, this, &Localisation::_preferencesChanged);
    _loadToolkitTexts();
}

Translate Localisation::translate() const
{
    QPointer<const Localisation> self(this);
    return [self](const QString &key) {
        return Translations::lookup(key, self ? self->languageIndex() : Translations::english);
    };
}

void Localisation::choose(int languageIndex)
{
    if (languageIndex < 0 || languageIndex >= Translations::languageCount)
        return;
    _show(languageIndex);
    saveQuietly(this, languageIndex);
}

void Localisation::dropEngineCatalogue()
{
    if (!m_engine)
        return;
    for (QTranslator *own : m_engine->findChildren<QTranslator *>(Qt::FindDirectChildrenOnly))
        QCoreApplication::removeTranslator(own);
}

void Localisation::attachEngine(QQmlEngine *engine)
{
    m_engine = engine;
    _applyToEngine();
}

QCoro::Task<> Localisation::saveLanguage(int languageIndex)
{
    try {
        writeLanguageFile(m_supportFolder, languageIndex);
    } catch (const FileSystemError &) {
        co_return;
    }
    const QString code = Translations::languageCodes().at(languageIndex);
    QCoro::Task<> store = m_prefs.set(QStringLiteral("language"), code);
    try {
        co_await store;
    } catch (const FileSystemError &) {
    }
}

void Localisation::_preferencesChanged()
{
    _show(indexOfCode(m_prefs.value(QStringLiteral("language")).toString()));
}

void Localisation::_show(int languageIndex)
{
    if (languageIndex == m_languageIndex)
        return;
    m_languageIndex = languageIndex;
    // The catalogue first: loading the toolkit's texts retranslates the engine.
    m_catalogue->setLanguage(languageIndex);
    _loadToolkitTexts();
    emit languageChanged();
}

// The standard controls and dialogs take their texts from Qt's own catalogues.
void Localisation::_loadToolkitTexts()
{
    m_baseTexts.reset();
    m_controlTexts.reset();
    const QLocale locale = Translations::localeOf(m_languageIndex);
    QLocale::setDefault(locale);
    m_baseTexts = toolkitCatalogue(QStringLiteral("qtbase"), locale);
    m_controlTexts = toolkitCatalogue(QStringLiteral("qtdeclarative"), locale);
    _applyToEngine();
}

void Localisation::_applyToEngine()
{
    if (!m_engine)
        return;
    m_engine->setUiLanguage(Translations::localeOf(m_languageIndex).name());
    m_engine->retranslate();
}
