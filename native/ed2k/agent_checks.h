#pragma once

// The checks the worker makes before it creates a client: the link must be a file link with a
// plain file name (the library's check), and the staging folder must exist (created with its
// parents, owner-only).

#include "file_link_check.h"
#include "result.h"

#include <QString>

namespace ed2kagent {

// The library's file-link check, the one the engine also runs before a task is added.
using ed2k::checkedFileLink;
using ed2k::isPlainFileName;

// Creates the folder and its missing parents with mode 0700; an existing folder is kept.
ed2k::Result<> createStagingFolder(const QString &path);

} // namespace ed2kagent
