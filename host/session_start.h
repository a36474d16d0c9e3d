#pragma once

#include "session_lock.h"

#include <QString>
#include <QStringList>

#include <variant>

// This process holds the session: it is the one running copy and serves the relay in `folder`.
struct FirstCopy
{
    SessionLock lock;
    QString folder;
};

// Decides, before any window exists, whether this process is the one running copy. It takes
// the session lock in the user's runtime folder; when another copy holds it, it relays
// `arguments` to that copy and yields the exit code. A folder or lock that cannot be used is
// reported on standard error and yields exit code 1.
std::variant<FirstCopy, int> startSession(const QStringList &arguments);
