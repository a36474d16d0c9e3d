#include "prefs/preference_validation.h"

#include "prefs/account_failure.h"

#include <QHash>
#include <QStringList>

#include <climits>
#include <optional>

namespace {

// The allowed words of each text preference.
const QHash<QString, QStringList> &allowedWords()
{
    static const QHash<QString, QStringList> words{
        {QStringLiteral("theme"), {QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")}},
        {QStringLiteral("language"), DownloadPreferences::languages()},
        {QStringLiteral("layout"), {QStringLiteral("comfortable"), QStringLiteral("compact")}},
        {QStringLiteral("directory"),
         {QStringLiteral("downloads"), QStringLiteral("documents"), QStringLiteral("movies")}},
    };
    return words;
}

// Whole numbers of any width count; real numbers and booleans never do, even when
// integral.
std::optional<qlonglong> wholeNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    {
        const qulonglong number = value.toULongLong();
        if (number > qulonglong(LLONG_MAX))
            return std::nullopt;
        return qlonglong(number);
    }
    default:
        return std::nullopt;
    }
}

// The value as stored, or none when the key does not allow it. The concurrency limit is
// kept as int whatever width it arrived in.
std::optional<QVariant> checked(const QString &key, const QVariant &value)
{
    const auto words = allowedWords().constFind(key);
    if (words != allowedWords().cend()) {
        if (value.typeId() == QMetaType::QString && words->contains(value.toString()))
            return value;
        return std::nullopt;
    }
    if (key == QLatin1String("max_concurrent")) {
        const auto number = wholeNumber(value);
        if (number && *number >= DownloadPreferences::lowestConcurrency
            && *number <= DownloadPreferences::highestConcurrency)
            return QVariant(int(*number));
        return std::nullopt;
    }
    if (key == QLatin1String("notifications") && value.typeId() == QMetaType::Bool)
        return value;
    return std::nullopt;
}

} // namespace

QStringList allowedPreferenceWords(const QString &key)
{
    return allowedWords().value(key);
}

PreferenceEntries validatePreferences(const PreferenceEntries &entries)
{
    PreferenceEntries valid;
    valid.reserve(entries.size());
    for (const auto &[key, value] : entries) {
        const auto accepted = checked(key, value);
        if (!accepted)
            throw AccountFailure(QStringLiteral("syncInvalid"));
        valid.append({key, *accepted});
    }
    return valid;
}
