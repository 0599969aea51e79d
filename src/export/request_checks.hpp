#pragma once

// What an export request must hold before any of it reaches the disk, an ffmpeg command
// line or a filter graph. The page is not trusted to have checked: a project file shared
// by someone else fills its style.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quillet {

// The largest side the export size rule gives.
inline constexpr std::uint32_t kMaxExportSide = 1920;

// A duration the progress and the bar's filter can be written with: some 11 days.
inline constexpr double kMaxExportSec = 1'000'000;
// Below the first, the encoder makes no picture; above the second, no player keeps up.
inline constexpr std::uint32_t kMinBitrate = 100'000;
inline constexpr std::uint32_t kMaxBitrate = 100'000'000;
// Some fifteen hours of dense speech.
inline constexpr std::size_t kMaxScriptBytes = std::size_t{64} << 20;

// Both paths full, without NUL, of a length the system takes.
Status check_export_paths(std::string_view source, std::string_view output);
// Each side even, from 2 to kMaxExportSide pixels.
Status check_export_size(std::uint32_t width, std::uint32_t height);
// A number of seconds from 0 to kMaxExportSec.
Status check_export_duration(double seconds);
// From kMinBitrate to kMaxBitrate bits per second.
Status check_export_bitrate(std::uint32_t bits_per_second);
// An ASS script by its first line, not empty, not over kMaxScriptBytes, no NUL.
Status check_caption_script(std::string_view script);
// The six lower-case hexadecimal digits of "#rrggbb" or "#rgb" (each digit doubled), or
// the refusal of anything else.
Result<std::string> colour_hex_digits(std::string_view colour);

}  // namespace quillet
