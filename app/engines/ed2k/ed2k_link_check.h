#pragma once

#include <QString>

#include <optional>

// Why the ED2K worker would refuse this link, in its own words ("invalid ED2K filename", "ED2K
// file link required", the parser's reason for a malformed link); none when it would take it.
// Run before a task is added, so that a link no run could ever download is refused up front.
std::optional<QString> ed2kLinkProblem(const QString &link);
