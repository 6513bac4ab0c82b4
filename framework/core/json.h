// The JSON value of commands and configuration; keys keep their order.
#pragma once

#include <nlohmann/json.hpp>

namespace lb::fw {

using Json = nlohmann::ordered_json;

}  // namespace lb::fw
