#pragma once

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The interface texts of the eight languages, looked up by short camel-case keys. The
// language index orders zh_CN, zh_TW, en, ja, ko, fr, th, de everywhere in the interface.
namespace Translations {

constexpr int languageCount = 8;
constexpr int english = 2;

// "zh_CN", "zh_TW", "en", "ja", "ko", "fr", "th", "de".
const QStringList &languageCodes();
// Each language's own name, as the language menu shows it in every interface language.
const QStringList &languageNames();
// The toolkit locale of a language index; an index outside 0..7 is taken as English.
QLocale localeOf(int languageIndex);
// The language code of a system locale when it is one of the eight, else none: Traditional
// Chinese (Taiwan, Hong Kong, Macau or the Traditional script) is "zh_TW", other Chinese
// "zh_CN".
std::optional<QString> codeOfLocale(const QLocale &locale);

// The text of `key` in the language; the key itself when no table holds it (no fallback to
// another language). An index outside 0..7 is taken as English.
QString lookup(const QString &key, int languageIndex);

// Whether any table holds `text` as the text of some key in some language: such a text is a
// message meant for the user and may be shown as it stands.
bool isTranslationText(const QString &text);

// Whether `key` is one of the task-list keys (statuses, phases, errors, dialog texts): the
// keys an engine or the controller may store in a task.
bool isBaseKey(const QString &key);

// The three tables as they stand (key → one text per column), for checks of completeness.
// eightLanguageTexts has 8 columns in language-index order; baseTexts 3 columns (zh_CN, en,
// ja); moreLanguageTexts 5 columns (zh_TW, ko, fr, th, de).
const QHash<QString, QStringList> &eightLanguageTexts();
const QHash<QString, QStringList> &baseTexts();
const QHash<QString, QStringList> &moreLanguageTexts();

} // namespace Translations

// The current language's lookup, as handed to the parts of the interface that show texts.
using Translate = std::function<QString(const QString &key)>;
