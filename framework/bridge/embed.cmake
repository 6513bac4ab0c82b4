# Writes the bridge script into a C++ source as one string literal.
#   cmake -DINPUT=bridge.js -DOUTPUT=bridge_script.cpp -P embed.cmake
file(READ "${INPUT}" script)
string(FIND "${script}" ")lb_bridge\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the literal's closing delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated from framework/bridge/bridge.js at build time.
#include <string_view>

namespace lb::fw {

std::string_view bridge_script_source() {
    static constexpr std::string_view source = R\"lb_bridge(${script})lb_bridge\";
    return source;
}

}  // namespace lb::fw
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
