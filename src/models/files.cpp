/*
 * Maps a data folder to its models folder, and maps each catalogue row to its final path and its
 * ".partial" path. It reports what is on disk for the list_models answer and the disk-usage total,
 * and it removes a model's files. A damaged mark lives in the engine's map, keyed by model id, and
 * holds the file_stamp of the file that failed to load. model_damaged compares that mark with the
 * current stamp and erases it once the file differs or is gone, so a replaced download clears the
 * mark. The map is read and written only under damaged_mutex.
 */
#include "models/files.hpp"

#include <sys/stat.h>

#include "app/app_state.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/thread_role.hpp"

namespace quillet {

namespace fs = std::filesystem;

fs::path models_dir(const fs::path& data_dir) { return data_dir / "models"; }

fs::path model_file_path(const fs::path& data_dir, const ModelInfo& row) {
  return models_dir(data_dir) / std::string(row.filename);
}

fs::path partial_model_path(const fs::path& data_dir, const ModelInfo& row) {
  // Sits beside the final file. For example, ggml-base.bin downloads into ggml-base.bin.partial.
  return models_dir(data_dir) / (std::string(row.filename) + ".partial");
}

std::uint64_t reported_size(const fs::path& p) {
  struct stat st {};
  // A missing file counts as 0, so a row with no partial download reports "partialBytes": 0.
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

AppError model_not_downloaded(const ModelInfo& row) {
  return AppError::other("The " + std::string(row.label) + " model has not been downloaded yet.");
}

std::string file_stamp(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  // Includes the device, the inode, the size and the nanosecond modification time. A file replaced
  // by a new one, or rewritten in place, therefore gets a different stamp.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
         ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

void mark_model_damaged(WhisperEngine& engine, const std::string& id, const fs::path& path) {
  std::string stamp = file_stamp(path);
  // A file that cannot be examined is not marked.
  if (stamp.empty()) return;
  std::lock_guard lk(engine.damaged_mutex);
  engine.damaged[id] = std::move(stamp);
}

bool model_damaged(WhisperEngine& engine, const std::string& id, const fs::path& path) {
  std::string stamp = file_stamp(path);
  std::lock_guard lk(engine.damaged_mutex);
  auto it = engine.damaged.find(id);
  if (it == engine.damaged.end()) return false;
  // An empty stamp, for a file that is now gone, never matches, so the stale entry is erased
  // below.
  if (!stamp.empty() && it->second == stamp) return true;
  engine.damaged.erase(it);
  return false;
}

std::string model_statuses_json(const fs::path& data_dir, WhisperEngine* engine) {
  json::Array rows;
  for (const auto& row : MODEL_CATALOG) {
    fs::path file = model_file_path(data_dir, row);
    bool downloaded = regular_file(file);
    rows.emplace_back(
        json::Object{{"id", row.id},
                     {"label", row.label},
                     {"blurb", row.blurb},
                     {"filename", row.filename},
                     {"sizeBytes", row.size_bytes},
                     {"sha256", row.sha256},
                     {"englishOnly", row.english_only},
                     {"downloaded", downloaded},
                     {"partialBytes", reported_size(partial_model_path(data_dir, row))},
                     {"damaged", downloaded && engine && model_damaged(*engine, std::string(row.id), file)}});
  }
  return json::to_string(rows);
}

// Removes the entry when stat() can report on what it leads to: a symbolic link to an
// existing file goes itself (never its target), while a missing file or a dangling link is
// skipped.
static Status remove_if_present(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  std::error_code ec;
  fs::remove(p, ec);
  if (ec) return error_from_io(ec);
  return {};
}

Status delete_model_files(const fs::path& data_dir, const std::string& id) {
  assert_may_block();
  auto row = find_model(id);
  if (!row) return std::move(row).error();
  // The final file goes first. If removing it fails, the partial file is left in place.
  auto st = remove_if_present(model_file_path(data_dir, **row));
  if (!st) return st;
  return remove_if_present(partial_model_path(data_dir, **row));
}

Result<std::uint64_t> model_files_size(const fs::path& data_dir) {
  std::uint64_t total = 0;
  // Only finished files are counted. A file that cannot be examined adds 0, so the result is never
  // an error.
  for (const auto& row : MODEL_CATALOG) total += reported_size(model_file_path(data_dir, row));
  return total;
}

}  // namespace quillet
