/*
 * Validates the parts of an export request one at a time. Each check returns an empty Status when
 * it passes, or an AppError whose text names the rule broken. colour_hex_digits goes further and
 * normalises a colour to six lower-case digits.
 */
#include "export/request_checks.hpp"

#include <cmath>

#include "base/fs.hpp"

namespace quillet {

Status check_export_paths(std::string_view source, std::string_view output) {
  // The source is checked first, and its failure is returned without looking at the output.
  if (auto st = check_request_path(source); !st) return st;
  return check_request_path(output);
}

Status check_export_size(std::uint32_t width, std::uint32_t height) {
  std::string size = "Export size " + std::to_string(width) + "x" + std::to_string(height);
  // Both bounds are inclusive: 2x2 and 1920x1920 pass, while 0x1080 and 1922x1080 are refused
  // here.
  if (width < 2 || height < 2 || width > kMaxExportSide || height > kMaxExportSide)
    return AppError::other(size + " must be from 2 to " + std::to_string(kMaxExportSide) +
                           " pixels on each side");
  // The encoder's colour format halves both sides.
  if (width % 2 != 0 || height % 2 != 0) return AppError::other(size + " must be even on both axes");
  return {};
}

Status check_export_duration(double seconds) {
  if (!std::isfinite(seconds))
    return AppError::other("The video's duration must be a finite number of seconds.");
  // Zero seconds is accepted; only negative values and values past kMaxExportSec fail.
  if (seconds < 0 || seconds > kMaxExportSec)
    return AppError::other("The video's duration must be from 0 to " +
                           std::to_string(static_cast<long>(kMaxExportSec)) + " seconds.");
  return {};
}

Status check_export_bitrate(std::uint32_t bits_per_second) {
  // Both ends are inclusive, so exactly 100,000 and 100,000,000 pass.
  if (bits_per_second >= kMinBitrate && bits_per_second <= kMaxBitrate) return {};
  return AppError::other("The video bit rate " + std::to_string(bits_per_second) + " must be from " +
                         std::to_string(kMinBitrate) + " to " + std::to_string(kMaxBitrate) +
                         " bits per second.");
}

Status check_caption_script(std::string_view script) {
  if (script.empty()) return AppError::other("The caption script is empty.");
  if (script.size() > kMaxScriptBytes)
    return AppError::other("The caption script is larger than " + std::to_string(kMaxScriptBytes >> 20) +
                           " MiB.");
  // The header must be followed by a bare "\n", so a script with CRLF line endings is refused
  // here.
  if (!script.starts_with("[Script Info]\n"))
    return AppError::other("The caption script is not an ASS script: it must begin with [Script Info].");
  if (script.find('\0') != std::string_view::npos)
    return AppError::other("The caption script holds a NUL character.");
  return {};
}

Result<std::string> colour_hex_digits(std::string_view colour) {
  auto refused = [] {
    return AppError::other("A colour must be \"#\" followed by 6 or 3 hexadecimal digits.");
  };
  // The length is counted in bytes, so a multi-byte character makes the size wrong or fails the
  // digit test.
  if (colour.size() != 7 && colour.size() != 4) return refused();
  if (colour.front() != '#') return refused();
  std::string digits;
  for (char c : colour.substr(1)) {
    // Only 'A' to 'F' are lowered; any other upper-case letter fails the test below.
    char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) return refused();
    digits += lower;
    // The short form doubles each digit: "#A1f" becomes "aa11ff", while "#ABCDEF" becomes
    // "abcdef".
    if (colour.size() == 4) digits += lower;
  }
  return digits;
}

}  // namespace quillet
