#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The second copy's side of the relay: finds the running copy's socket, hands over the single
// argument or asks for the window to come forward, and tells how it went as the exit code.
namespace RelayClient {

inline constexpr int findAttempts = 50;
inline constexpr int attemptPauseMs = 100;
inline constexpr int answerTimeoutMs = 5000;
// Paths of this many UTF-8 bytes or more are not sent.
inline constexpr int maxPathBytes = 8192;

// The request for these arguments: a handoff when there is exactly one argument of fewer than
// maxPathBytes bytes (a relative path made absolute against the working folder first, as the
// running copy has another one), otherwise an activation.
QByteArray requestFor(const QStringList &arguments);

// Runs the relay against the socket at `socketPath` and returns the process exit code: 0 when
// the running copy was found and either there was no argument or the one argument was accepted;
// 1 otherwise. Absent when nothing answered on the socket at all (the running copy may be
// starting, or ending); something else that answers is no running copy, and gives 1. Blocks: up to findAttempts tries attemptPauseMs apart, then up to answerTimeoutMs
// for each answer. A running copy that refuses a handoff is still asked to bring its window
// forward.
std::optional<int> relay(const QString &socketPath, const QStringList &arguments);

} // namespace RelayClient
