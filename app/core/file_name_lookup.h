#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// Asks the source of a link for the name of what it will download, where the link alone does
// not tell (a Metalink descriptor names its file). Nothing when the source does not say, or
// cannot be asked quickly; the name suggested from the link then stands.
using FileNameLookup = std::function<QCoro::Task<std::optional<QString>>(QString link)>;
