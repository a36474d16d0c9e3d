#pragma once

#include <QString>

// The one-time notice before the first peer-to-peer download is remembered by a file in the
// application-support folder; only its existence counts.
namespace P2pNotice {

inline const QString fileName = QStringLiteral("p2p_notice_v1");

// Whether the user accepted the notice on this installation.
bool isAcknowledged(const QString &supportFolder);

// Creates the folder (with missing parents) and writes "acknowledged" to the notice file,
// flushed to disk. Throws FileSystemError when that fails.
void acknowledge(const QString &supportFolder);

} // namespace P2pNotice
