#pragma once

#include <QDateTime>

#include <functional>

// The service's limits. The clock is a setting too, so that expiry can be checked without waiting.
struct ServiceSettings
{
    int maxLoginFailures = 10;                    // per user and per address ...
    qint64 failureWindowMs = 10 * 60 * 1000;      // ... within this window
    qint64 challengeLifetimeMs = 5 * 60 * 1000;
    int challengeAttempts = 5;
    qint64 sessionIdleMs = 30LL * 24 * 60 * 60 * 1000;
    qint64 ticketLifetimeMs = 60 * 1000;
    qint64 maxBodyBytes = 64 * 1024;
    // A connection that sends nothing for this long (its TLS handshake included) is closed.
    int connectionIdleMs = 30 * 1000;
    // A request head must be complete this long after its first byte, however steadily its bytes
    // arrive (one byte now and then keeps the idle timer from firing); otherwise 408 and close.
    int requestHeadMs = 10 * 1000;
    int maxTaskEntries = 200;
    qint64 taskEntryLifetimeMs = 72LL * 60 * 60 * 1000;
    // Milliseconds since the epoch.
    std::function<qint64()> clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
};
