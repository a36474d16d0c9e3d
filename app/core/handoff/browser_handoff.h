#pragma once

#include <QCoroTask>
#include <QString>

// A download handed over by the browser extension: a small ".veltload" JSON file of at
// most 8192 bytes,
//   {"kind": "net.veltridge.download.handoff", "version": 1,
//    "source": "<link>", "displayName": "<suggested file name>"}
// Other members are ignored. "version" is a JSON number equal to 1; a writer that prints
// it as 1.0 means the same number and is accepted. Member names must be unique: a file
// that names a member twice is refused rather than guessed at.
struct BrowserHandoff
{
    QString source;      // as written in the file, not normalised
    QString displayName; // the suggested file name

    // Reads and checks a handoff file. Throws FormatError with "Invalid handoff file"
    // (name, size or kind of file), "Invalid handoff payload" (kind or version),
    // "Invalid handoff fields", the UTF-8 or JSON reader's own message, or the link router's
    // FormatError (every link it routes has an engine); FileSystemError when the file cannot
    // be opened or read. A file that is too large is refused without reading its content.
    static QCoro::Task<BrowserHandoff> read(QString path);
};
