/*
 * Guards, stages and places an export's output file. prepare_export_output checks the source and
 * the target and creates the output's folder. stage_export_output then names a temporary file
 * beside the output. After encoding, check_encoded_length compares the encoded length with the
 * expected one, and place_export_output commits the staged file over the output. Every failure
 * comes back as a Status or Result holding text meant for the user.
 */
#include "export/output_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/fs.hpp"
#include "base/path_names.hpp"

namespace quillet {

namespace fs = std::filesystem;

Status refuse_output_onto_source(const std::string& source_path, const std::string& output_path) {
  if (same_file(source_path, output_path))
    return AppError::other(
        "The export would overwrite its own source video \u2014 choose another name for the export.");
  return {};
}

Status prepare_export_output(const std::string& source_path, const std::string& output_path) {
  if (!regular_file(source_path)) return AppError::not_found(source_path);
  if (auto st = refuse_output_onto_source(source_path, output_path); !st) return st;
  fs::path parent = fs::path(output_path).parent_path();
  // A bare file name has no parent folder, so there is nothing to create.
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return error_from_io(ec);
  return {};
}

Result<StagedWrite> stage_export_output(const std::string& output_path) {
  // A path without a file name falls back to "export". The tail keeps the extension: "clip.mp4"
  // gives head "clip" and tail ".partial.mp4", while "clip" alone gives ".partial".
  std::string_view name = path_names::file_name(output_path).value_or("export");
  std::string_view stem = path_names::file_stem(name);
  return stage_write(output_path,
                     {.head = std::string(stem), .tail = ".partial" + std::string(name.substr(stem.size()))});
}

Status check_encoded_length(double expected_sec, double encoded_sec) {
  // An unprobed source leaves expected_sec not a number, so the length check passes.
  if (!std::isfinite(expected_sec) || !std::isfinite(encoded_sec)) return {};
  // Container and codec rounding and an audio track's priming move the end by a few frames.
  double slack = std::max(0.5, expected_sec * 0.03);
  // For 60 s, slack is max(0.5, 1.8) = 1.8, so anything from 58.2 s passes. For 10 s, the 0.5
  // floor applies and 9.5 s is needed.
  if (encoded_sec >= expected_sec - slack) return {};
  char text[200];
  std::snprintf(
      text, sizeof text,
      "The source video seems damaged or incomplete: its picture and sound stop at %.1f s of %.1f s.",
      encoded_sec, expected_sec);
  return AppError::other(text);
}

Status place_export_output(StagedWrite& partial) {
  // The partial file is there before ffmpeg starts: one it never wrote is empty.
  std::error_code ec;
  // An error reading the size, such as a vanished file, is refused the same way as an empty file.
  if (fs::file_size(partial.path(), ec) == 0 || ec) return AppError::other("The export produced no file.");
  if (auto st = partial.commit(); !st)
    return AppError::io("could not move the finished export into place: " + st.error().text);
  return {};
}

}  // namespace quillet
