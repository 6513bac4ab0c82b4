// Stand-in until the built-in groups land.
#include "framework/builtin/builtin_groups.h"

namespace lb::fw {

std::vector<PluginPtr> make_builtin_command_groups() { return {}; }

}  // namespace lb::fw
