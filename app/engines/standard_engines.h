#pragma once

#include "engine_registry.h"

#include <memory>

// The engines this build has, keyed by protocol identifier: the one place that knows them all.
std::unique_ptr<EngineRegistry> standardEngines();
