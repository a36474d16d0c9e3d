#pragma once

#include "links/link_router.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// What the source of a link says about the result: its name, and whether it is a folder (a
// torrent of several files).
struct SourceName
{
    QString name;
    bool folder = false;
};

// Asks the source of a link for the name of what it will download, where the link alone does
// not tell (a Metalink descriptor names its file, a torrent its content). Nothing when the
// source does not say, or cannot be asked quickly; the name suggested from the link then stands.
using FileNameLookup = std::function<QCoro::Task<std::optional<SourceName>>(LinkRoute route)>;
