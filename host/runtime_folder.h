#pragma once

#include <QString>

#include <stdexcept>
#include <sys/types.h>

// The per-user folder that holds the session lock and the relay socket. Only its owner may
// use it: everything in it is trusted as coming from the same user.
namespace RuntimeFolder {

class Unusable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "<XDG_RUNTIME_DIR>/veltridge-download" when the variable names an absolute folder,
// otherwise "<tempRoot>/veltridge-download-<uid>".
QString pathFor(const QString &xdgRuntimeDir, uid_t uid, const QString &tempRoot = QStringLiteral("/tmp"));

// The folder for this process's user and environment.
QString currentPath();

// Creates the folder with mode 0700 when it is missing, then makes sure that it is a real
// folder (not a symbolic link), owned by this user and closed to everybody else. Throws
// Unusable with a readable reason otherwise; an existing folder is never changed.
void makePrivate(const QString &path);

} // namespace RuntimeFolder
