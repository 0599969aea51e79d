#pragma once

// The file an export writes: refused when it is the source itself, encoded under a
// temporary name beside the output, and moved over the output only once it is whole.

#include <filesystem>
#include <string>

#include "app/staged_write.hpp"
#include "base/error.hpp"

namespace quillet {

// Fails when `output_path` names the source file (the same file on disk, or the same
// resolved path while the output does not exist yet).
Status refuse_output_onto_source(const std::string& source_path, const std::string& output_path);

// What both exports do before anything is encoded: the source is a regular file, the
// output is not the source, and the output's folder exists.
Status prepare_export_output(const std::string& source_path, const std::string& output_path);

// Fails when an export that should last `expected_sec` came out clearly shorter, as it
// does from a source whose media data ends early although its index is complete.
Status check_encoded_length(double expected_sec, double encoded_sec);

// The temporary file an export's ffmpeg writes, beside the output and noted for the
// start-up sweep; it keeps the output's extension so that ffmpeg picks the same container:
// ".clip.<token>.partial.mp4" for "clip.mp4".
Result<StagedWrite> stage_export_output(const std::string& output_path);
// Replaces the output with the finished file in one step; an empty one (ffmpeg wrote
// nothing) is refused.
Status place_export_output(StagedWrite& partial);

}  // namespace quillet
