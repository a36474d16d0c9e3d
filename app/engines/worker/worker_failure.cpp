#include "worker_failure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// What the C library says for a full device or an exhausted quota, as a worker quotes it, and
// the English words themselves for a worker that runs in another language.
bool reportsFullDevice(const QString &text)
{
    const QStringList phrases{QString::fromLocal8Bit(std::strerror(ENOSPC)), QString::fromLocal8Bit(std::strerror(EDQUOT)),
                              QStringLiteral("No space left on device"), QStringLiteral("Disk quota exceeded")};
    return std::any_of(phrases.cbegin(), phrases.cend(),
                       [&](const QString &phrase) { return text.contains(phrase, Qt::CaseInsensitive); });
}

} // namespace

StateError workerFailure(const QString &errorText, const QString &fallback, const QStringList &taskTexts)
{
    const QString said = errorText.trimmed();
    const QString message = said.isEmpty() ? fallback : said;
    QString ownWords = message;
    for (const QString &text : taskTexts) {
        if (!text.isEmpty())
            ownWords.replace(text, QStringLiteral(" "));
    }
    if (reportsFullDevice(ownWords))
        return StateError(message, FailureKind::diskFull);
    return StateError(message, kindFromWords(ownWords));
}
