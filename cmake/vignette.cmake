# The vignette's shape, which the interface draws from ui/src/captions/vignette.json: the
# fast export's mask is made from the same file, turned into a header here.
set(QUILLET_VIGNETTE_JSON ${CMAKE_SOURCE_DIR}/ui/src/captions/vignette.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUILLET_VIGNETTE_JSON})
file(READ ${QUILLET_VIGNETTE_JSON} QUILLET_VIGNETTE)
string(JSON QUILLET_VIGNETTE_CX GET ${QUILLET_VIGNETTE} centre 0)
string(JSON QUILLET_VIGNETTE_CY GET ${QUILLET_VIGNETTE} centre 1)
string(JSON QUILLET_VIGNETTE_RX GET ${QUILLET_VIGNETTE} radii 0)
string(JSON QUILLET_VIGNETTE_RY GET ${QUILLET_VIGNETTE} radii 1)
string(JSON QUILLET_VIGNETTE_STOP_COUNT LENGTH ${QUILLET_VIGNETTE} stops)
set(QUILLET_VIGNETTE_STOPS "")
math(EXPR QUILLET_VIGNETTE_LAST "${QUILLET_VIGNETTE_STOP_COUNT} - 1")
foreach(i RANGE ${QUILLET_VIGNETTE_LAST})
  string(JSON at GET ${QUILLET_VIGNETTE} stops ${i} 0)
  string(JSON alpha GET ${QUILLET_VIGNETTE} stops ${i} 1)
  string(APPEND QUILLET_VIGNETTE_STOPS "{${at}, ${alpha}}, ")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/vignette_shape.hpp CONTENT [[
// Made by cmake/vignette.cmake from ui/src/captions/vignette.json.
#pragma once
#include <array>
namespace quillet::vignette_shape {
inline constexpr double centre_x = ${QUILLET_VIGNETTE_CX}, centre_y = ${QUILLET_VIGNETTE_CY};
inline constexpr double radius_x = ${QUILLET_VIGNETTE_RX}, radius_y = ${QUILLET_VIGNETTE_RY};
struct Stop {
  double at, alpha;
};
inline constexpr std::array<Stop, ${QUILLET_VIGNETTE_STOP_COUNT}> stops{{${QUILLET_VIGNETTE_STOPS}}};
}  // namespace quillet::vignette_shape
]])
target_include_directories(quillet_backend PUBLIC ${CMAKE_BINARY_DIR}/generated)
