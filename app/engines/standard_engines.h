#pragma once

#include "queue/engine_registry.h"
#include "engine/file_name_lookup.h"

#include <QString>
#include <QStringList>

#include <memory>

// Where the engines keep what they learn from the user: the folder of the SFTP servers trusted
// (written), and folders of other programs whose trusted servers count too (only read).
struct EngineFolders
{
    QString knownHosts;
    QStringList alsoTrustedKnownHosts;
};

// The engines this build has, keyed by protocol identifier: the one place that knows them all.
// By default they keep what they learn in the window's application-support folder.
std::unique_ptr<EngineRegistry> standardEngines(EngineFolders folders);
std::unique_ptr<EngineRegistry> standardEngines();

// Asks a link's source for the name of what it downloads, for the engines whose links do not
// show it (Metalink).
FileNameLookup standardFileNameLookup();
