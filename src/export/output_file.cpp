#include "export/output_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/fs.hpp"
#include "core/path_names.hpp"

namespace quillet {

namespace fs = std::filesystem;

Status refuse_output_onto_source(const std::string& source_path, const std::string& output_path) {
  if (same_file(source_path, output_path))
    return AppError::other(
        "The export would overwrite its own source video \u2014 choose another name for the export.");
  return {};
}

std::string partial_output_path(const std::string& output_path, std::string_view token) {
  std::string_view name = path_names::file_name(output_path).value_or("export");
  std::string_view stem = path_names::file_stem(name);
  std::string ext(name.substr(stem.size()));
  std::string tmp = "." + std::string(stem) + "." + std::string(token) + ".partial" + ext;
  return path_names::with_file_name(output_path, tmp);
}

Status check_encoded_length(double expected_sec, double encoded_sec) {
  if (!std::isfinite(expected_sec) || !std::isfinite(encoded_sec)) return {};
  // Container and codec rounding and an audio track's priming move the end by a few frames.
  double slack = std::max(0.5, expected_sec * 0.03);
  if (encoded_sec >= expected_sec - slack) return {};
  char text[200];
  std::snprintf(
      text, sizeof text,
      "The source video seems damaged or incomplete: its picture and sound stop at %.1f s of %.1f s.",
      encoded_sec, expected_sec);
  return AppError::other(text);
}

Status PartialOutput::move_into_place() {
  std::error_code ec;
  fs::rename(path, output_path, ec);
  if (ec) return AppError::io("could not move the finished export into place: " + error_from_io(ec).text);
  placed = true;
  return {};
}

void PartialOutput::discard() {
  if (placed) return;
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace quillet
