#pragma once

// The checks a file link must pass before anything is downloaded for it: a file link (not a
// server, server-list or node-list link) whose name is one plain file name.

#include "link.h"
#include "result.h"

#include <QString>

namespace ed2k {

// The parsed file link; the parser's error for a malformed link, "ED2K file link required"
// for a server, server-list or node-list link, "invalid ED2K filename" for a name that is not
// one plain file name.
Result<Link> checkedFileLink(const QString &linkText);

// A name that stays inside its folder: not empty, not "." or "..", no folder or drive part, no
// slash or backslash, no NUL.
bool isPlainFileName(const QString &name);

} // namespace ed2k
