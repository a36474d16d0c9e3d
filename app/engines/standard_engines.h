#pragma once

#include "engine_registry.h"
#include "file_name_lookup.h"

#include <memory>

// The engines this build has, keyed by protocol identifier: the one place that knows them all.
std::unique_ptr<EngineRegistry> standardEngines();

// Asks a link's source for the name of what it downloads, for the engines whose links do not
// show it (Metalink).
FileNameLookup standardFileNameLookup();
