#pragma once

// The file an export writes: refused when it is the source itself, encoded under a
// temporary name beside the output, and moved over the output only once it is whole.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/leftovers.hpp"

namespace quillet {

// Fails when `output_path` names the source file (the same file on disk, or the same
// resolved path while the output does not exist yet).
Status refuse_output_onto_source(const std::string& source_path, const std::string& output_path);

// The temporary name in the output's folder that carries `token`, keeping the output's
// extension so that ffmpeg picks the same container: ".clip.<token>.partial.mp4" for
// "clip.mp4".
std::string partial_output_path(const std::string& output_path, std::string_view token);

// Fails when an export that should last `expected_sec` came out clearly shorter, as it
// does from a source whose media data ends early although its index is complete.
Status check_encoded_length(double expected_sec, double encoded_sec);

// The temporary file an export is writing, under a fresh name; removed unless it was moved
// into place, and noted in the cache folder (the note held while the export runs) so that
// the next start removes it after a crash.
struct PartialOutput {
  std::string output_path;
  std::string token = work_token();
  std::string path;
  bool placed = false;
  LeftoverNote note;

  explicit PartialOutput(std::string output)
      : output_path(std::move(output)), path(partial_output_path(output_path, token)), note(path, token) {}
  PartialOutput(const PartialOutput&) = delete;
  ~PartialOutput() { discard(); }
  // Replaces the output with the finished file in one step.
  Status move_into_place();
  void discard();
};

}  // namespace quillet
