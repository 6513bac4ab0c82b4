# Included from src/CMakeLists.txt, so the rule below lives in the same
# directory as lb_manifest and CMake ties the generated file to it.
set(lb_window_icon_png "${CMAKE_SOURCE_DIR}/icons/32x32.png")
set(lb_window_icon_cpp "${CMAKE_BINARY_DIR}/generated/window_icon_pixels.cpp")
add_custom_command(
  OUTPUT "${lb_window_icon_cpp}"
  COMMAND lb_window_icon_gen "${lb_window_icon_png}" "${lb_window_icon_cpp}"
  DEPENDS lb_window_icon_gen "${lb_window_icon_png}"
  COMMENT "Decoding the window icon"
  VERBATIM)
target_sources(lb_manifest PRIVATE "${lb_window_icon_cpp}")
