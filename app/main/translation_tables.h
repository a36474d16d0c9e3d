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

// The text of `key` in the language; the key itself when the table holds no such key (no
// fallback to another language). An index outside 0..7 is taken as English.
QString lookup(const QString &key, int languageIndex);

// Whether `key` is a task key: a status, phase or error an engine or the controller may store
// in a task, or another text of the task list. A card shows a stored error that is none as the
// unknown error.
bool isTaskKey(const QString &key);

// The whole table (key → its eight texts in language-index order), for checks of completeness.
const QHash<QString, QStringList> &texts();

} // namespace Translations

// The current language's lookup, as handed to the parts of the interface that show texts.
using Translate = std::function<QString(const QString &key)>;
