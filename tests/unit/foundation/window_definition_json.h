// A window definition in its configuration form: one member per key, named
// as in the configuration, absent settings as null.
#pragma once

#include "framework/core/command.h"
#include "framework/core/config.h"

namespace lb::fw {

Json window_definition_to_json(const WindowDefinition& definition);

}  // namespace lb::fw
