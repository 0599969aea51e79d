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

// A fresh temporary name in the output's folder, keeping the output's extension so that
// ffmpeg picks the same container: ".clip.4242-0.partial.mp4" for "clip.mp4".
std::string partial_output_path(const std::string& output_path);

// Fails when an export that should last `expected_sec` came out clearly shorter, as it
// does from a source whose media data ends early although its index is complete.
Status check_encoded_length(double expected_sec, double encoded_sec);

// The temporary file an export is writing; removed unless it was moved into place, and
// noted in the cache folder so that the next start removes it after a crash.
struct PartialOutput {
  std::string path;
  std::string output_path;
  bool placed = false;
  LeftoverNote note;

  PartialOutput(std::string partial, std::string output)
      : path(std::move(partial)), output_path(std::move(output)), note(path) {}
  PartialOutput(const PartialOutput&) = delete;
  ~PartialOutput() { discard(); }
  // Replaces the output with the finished file in one step.
  Status move_into_place();
  void discard();
};

}  // namespace quillet
