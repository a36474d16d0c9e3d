#pragma once

// The literal rows behind the three translation tables, and how they become tables. Private
// to the translation lookup.

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <span>

namespace Translations::Data {

// One key with its texts (UTF-8), one per column of its table.
template <std::size_t Columns>
struct TextRow
{
    const char *key;
    std::array<const char *, Columns> texts;
};

template <std::size_t Columns>
QHash<QString, QStringList> tableOf(std::span<const TextRow<Columns>> rows)
{
    QHash<QString, QStringList> table;
    table.reserve(qsizetype(rows.size()));
    for (const TextRow<Columns> &row : rows) {
        QStringList texts;
        texts.reserve(qsizetype(Columns));
        for (const char *text : row.texts)
            texts.append(QString::fromUtf8(text));
        table.insert(QString::fromLatin1(row.key), texts);
    }
    return table;
}

// Built afresh on each call; the lookup keeps one copy of each.
QHash<QString, QStringList> makeEightLanguageTexts();
QHash<QString, QStringList> makeBaseTexts();
QHash<QString, QStringList> makeMoreLanguageTexts();

} // namespace Translations::Data
