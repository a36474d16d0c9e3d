#pragma once

#include "engine/download_errors.h"

#include <QString>
#include <QStringList>

// The error for a worker program that ended without its result, from what it wrote to its
// error output (or the fallback when it wrote nothing). Its kind comes from its words: a full
// device is a full disk; otherwise the words that point to a kind, read with the task's own
// link and paths taken out, since those may hold any word.
StateError workerFailure(const QString &errorText, const QString &fallback, const QStringList &taskTexts);
