#pragma once

#include "session_lock.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <variant>

// This process holds the session: it is the one running copy and serves the relay in `folder`.
struct FirstCopy
{
    SessionLock lock;
    QString folder;
};

// Decides, before any window exists, whether this process is the one running copy. It takes
// the session lock in the user's runtime folder; when another copy holds it, it relays
// `arguments` to that copy and yields the exit code. A copy that is ending has closed its
// relay but still holds the lock: then this start waits (up to lockWait) for the lock and
// becomes the running copy itself, so its argument is not lost. A folder or lock that cannot
// be used is reported on standard error and yields exit code 1.
std::variant<FirstCopy, int> startSession(const QStringList &arguments);

inline constexpr std::chrono::seconds lockWait{20};
