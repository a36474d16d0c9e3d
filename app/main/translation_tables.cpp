#include "translation_tables.h"

#include "text_tables_data.h"

#include <QSet>

#include <array>

namespace Translations {

namespace {

// Where the texts of a language stand when its key is not one of the eight-language keys.
struct Column
{
    bool inBaseTexts;
    int index;
};

constexpr std::array<Column, languageCount> columnOfLanguage = {{
    {true, 0},  // zh_CN
    {false, 0}, // zh_TW
    {true, 1},  // en
    {true, 2},  // ja
    {false, 1}, // ko
    {false, 2}, // fr
    {false, 3}, // th
    {false, 4}, // de
}};

int checkedLanguage(int languageIndex)
{
    return languageIndex >= 0 && languageIndex < languageCount ? languageIndex : english;
}

const QSet<QString> &allTexts()
{
    static const QSet<QString> texts = [] {
        QSet<QString> collected;
        for (const auto *table : {&eightLanguageTexts(), &baseTexts(), &moreLanguageTexts()}) {
            for (const QStringList &row : *table) {
                for (const QString &text : row)
                    collected.insert(text);
            }
        }
        return collected;
    }();
    return texts;
}

} // namespace

const QStringList &languageCodes()
{
    static const QStringList codes = {
        QStringLiteral("zh_CN"), QStringLiteral("zh_TW"), QStringLiteral("en"), QStringLiteral("ja"),
        QStringLiteral("ko"),    QStringLiteral("fr"),    QStringLiteral("th"), QStringLiteral("de"),
    };
    return codes;
}

const QStringList &languageNames()
{
    static const QStringList names = {
        QStringLiteral("简体中文"), QStringLiteral("繁體中文"), QStringLiteral("English"),
        QStringLiteral("日本語"),   QStringLiteral("한국어"),   QStringLiteral("Français"),
        QStringLiteral("ไทย"),      QStringLiteral("Deutsch"),
    };
    return names;
}

std::optional<QString> codeOfLocale(const QLocale &locale)
{
    switch (locale.language()) {
    case QLocale::Chinese: {
        const bool traditional = locale.script() == QLocale::TraditionalChineseScript
                                 || locale.territory() == QLocale::Taiwan || locale.territory() == QLocale::HongKong
                                 || locale.territory() == QLocale::Macau;
        return QString::fromLatin1(traditional ? "zh_TW" : "zh_CN");
    }
    case QLocale::English: return QStringLiteral("en");
    case QLocale::Japanese: return QStringLiteral("ja");
    case QLocale::Korean: return QStringLiteral("ko");
    case QLocale::French: return QStringLiteral("fr");
    case QLocale::Thai: return QStringLiteral("th");
    case QLocale::German: return QStringLiteral("de");
    default: return std::nullopt;
    }
}

QLocale localeOf(int languageIndex)
{
    switch (checkedLanguage(languageIndex)) {
    case 0: return QLocale(QLocale::Chinese, QLocale::China);
    case 1: return QLocale(QLocale::Chinese, QLocale::Taiwan);
    case 3: return QLocale(QLocale::Japanese);
    case 4: return QLocale(QLocale::Korean);
    case 5: return QLocale(QLocale::French);
    case 6: return QLocale(QLocale::Thai);
    case 7: return QLocale(QLocale::German);
    default: return QLocale(QLocale::English);
    }
}

QString lookup(const QString &key, int languageIndex)
{
    const int language = checkedLanguage(languageIndex);
    const QHash<QString, QStringList> &eight = eightLanguageTexts();
    if (const auto row = eight.constFind(key); row != eight.cend())
        return row->at(language);

    const Column column = columnOfLanguage[std::size_t(language)];
    const QHash<QString, QStringList> &table = column.inBaseTexts ? baseTexts() : moreLanguageTexts();
    const auto row = table.constFind(key);
    return row == table.cend() ? key : row->at(column.index);
}

bool isTranslationText(const QString &text)
{
    return allTexts().contains(text);
}

bool isBaseKey(const QString &key)
{
    return baseTexts().contains(key);
}

const QHash<QString, QStringList> &eightLanguageTexts()
{
    static const QHash<QString, QStringList> table = Data::makeEightLanguageTexts();
    return table;
}

const QHash<QString, QStringList> &baseTexts()
{
    static const QHash<QString, QStringList> table = Data::makeBaseTexts();
    return table;
}

const QHash<QString, QStringList> &moreLanguageTexts()
{
    static const QHash<QString, QStringList> table = Data::makeMoreLanguageTexts();
    return table;
}

} // namespace Translations
