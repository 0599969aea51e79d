#pragma once

// When QUILLET_FRAME_TRACE names a file, each pushed frame's steps through the back end are
// appended to it as "<step> <frame> <microseconds since the epoch>" lines: the export
// benchmark reads them to show where a frame's time goes. Otherwise nothing is kept.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillet {

bool frame_trace_on();
void trace_frame_step(std::string_view step, std::optional<std::uint32_t> frame);

}  // namespace quillet
