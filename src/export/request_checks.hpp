#pragma once

// What an export request must hold before any of it reaches the disk, an ffmpeg command
// line or a filter graph. The page is not trusted to have checked: a project file shared
// by someone else fills its style.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quillet {

// The largest side the export size rule gives.
inline constexpr std::uint32_t kMaxExportSide = 1920;

// Both paths full, without NUL, of a length the system takes.
Status check_export_paths(std::string_view source, std::string_view output);
// Each side from 2 to kMaxExportSide pixels.
Status check_export_size(std::uint32_t width, std::uint32_t height);
// A finite number of seconds.
Status check_export_duration(double seconds);
// The six lower-case hexadecimal digits of "#rrggbb" or "#rgb" (each digit doubled), or
// the refusal of anything else.
Result<std::string> colour_hex_digits(std::string_view colour);

}  // namespace quillet
