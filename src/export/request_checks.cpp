#include "export/request_checks.hpp"

#include <cmath>

#include "base/fs.hpp"

namespace quillet {

Status check_export_paths(std::string_view source, std::string_view output) {
  if (auto st = check_request_path(source); !st) return st;
  return check_request_path(output);
}

Status check_export_size(std::uint32_t width, std::uint32_t height) {
  if (width >= 2 && height >= 2 && width <= kMaxExportSide && height <= kMaxExportSide) return {};
  return AppError::other("Export size " + std::to_string(width) + "x" + std::to_string(height) +
                         " must be from 2 to " + std::to_string(kMaxExportSide) + " pixels on each side");
}

Status check_export_duration(double seconds) {
  if (std::isfinite(seconds)) return {};
  return AppError::other("The video's duration must be a finite number of seconds.");
}

Result<std::string> colour_hex_digits(std::string_view colour) {
  auto refused = [] {
    return AppError::other("A colour must be \"#\" followed by 6 or 3 hexadecimal digits.");
  };
  if (colour.size() != 7 && colour.size() != 4) return refused();
  if (colour.front() != '#') return refused();
  std::string digits;
  for (char c : colour.substr(1)) {
    char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) return refused();
    digits += lower;
    if (colour.size() == 4) digits += lower;
  }
  return digits;
}

}  // namespace quillet
