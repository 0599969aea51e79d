#pragma once

// The project document: one piece of work on one video, its strict reader, its file form
// and the save through a temporary sibling and one rename.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/staged_write.hpp"
#include "app/word.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace quillet {

inline constexpr std::string_view PROJECT_EXTENSION = "qlproj";

struct Project {
  std::uint32_t version = 0;
  std::string video_path;
  std::vector<Word> words;
  json::Value style;  // never interpreted; written with every object's keys sorted
  std::string model_id;
  std::optional<std::string> language;  // none: automatic detection
  std::string created_at;
  std::string updated_at;
};

// An object (other members skipped, "language" optional, a repeated member refused) or an
// array of the eight values.
bool read_project(json::Reader& r, Project& out);
// Members in declared order, the style's objects sorted by key at every depth.
json::Value project_to_value(const Project& p);

// The file's text, handed to `put` in pieces: to_pretty_string(project_to_value(p)) without
// that whole copy of the transcript.
Status write_project_text(const Project& p, const PutPiece& put);

// The name the temporary file of a save is made from: the target's file name with its
// extension replaced by "qlproj" (".clip.qlproj.<token>.tmp" for "clip.json").
std::string project_temp_base(std::string_view target);
// The video's file name with its extension replaced by the project extension.
std::string suggested_project_path(std::string_view video_path);

// The first half of a save: folders, the encoded text in a temporary file of its own, so
// that saves of the same target never interleave. Refused, leaving
// everything as it was, when the target is a folder, the project's video, or any existing
// file that does not begin as a project file does.
Result<StagedWrite> stage_project_file(const std::string& target, const Project& p);
Status write_project_file(const std::string& target, const Project& p);
Result<Project> read_project_file(const std::string& path);

}  // namespace quillet
