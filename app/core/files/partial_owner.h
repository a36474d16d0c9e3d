#pragma once

#include <QString>

// Which task wrote the side files beside a target. A partial file is resumed, appended to or
// deleted only by the task that wrote it: another task of the same name (in another task
// database, or from another link) or a stray file must never be taken for our own data.
// The record is a small file beside the target, written before any data is.
struct PartialOwner
{
    QString taskId;
    QString store; // the task database's path: ids are unique only within one database

    bool operator==(const PartialOwner &) const = default;
};

namespace PartialOwnership {

enum class Standing {
    free,   // no side data beside the target (a lone owner record left by a finished run counts as none)
    ours,   // the record names this task
    others, // another task's data, or data nobody recorded
};

// Who the side data beside the target belongs to, seen from `me`. Data without a record is
// adopted only when `adoptUnrecorded` (a task that had received bytes before records existed).
Standing standing(const QString &targetPath, const PartialOwner &me, bool adoptUnrecorded);

// Whether any side data lies beside the target, besides the owner record itself.
bool hasSideData(const QString &targetPath);

// Writes the record durably (readable by the user alone), replacing a stale one.
void record(const QString &targetPath, const PartialOwner &me);

} // namespace PartialOwnership
