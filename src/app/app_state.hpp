#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/runs.hpp"

namespace quillet {

struct WhisperContext;  // a loaded recogniser model (speech module)
struct ExportJob;       // a running frame-push export (export module)
struct PendingSave;     // a project whose pieces are still arriving (projects module)

// The transcription engine: the one cached model, behind its lock. The model is shared by
// reference counting, so dropping it from the cache never frees a model that a running
// transcription still holds.
struct WhisperEngine {
  std::mutex model_mutex;
  std::optional<std::pair<std::string, std::shared_ptr<WhisperContext>>> model;

  // Drops the cached model, whichever it is.
  void unload() {
    std::lock_guard lk(model_mutex);
    model.reset();
  }

  // The model files that failed to load, by model id, each with the stamp of the file that
  // failed (models/files.hpp): a file downloaded again has another stamp and is not damaged.
  std::mutex damaged_mutex;
  std::unordered_map<std::string, std::string> damaged;
};

// The one shared state record, built at start-up and shared with every command.
struct AppState {
  std::shared_ptr<WhisperEngine> engine = std::make_shared<WhisperEngine>();

  // Every cancellable call in progress (transcriptions, downloads, previews, exports).
  Runs runs;

  // Held only to find, add or remove a job; each job has its own lock for its writes.
  std::mutex exports_mutex;
  std::unordered_map<std::string, std::shared_ptr<ExportJob>> exports;

  std::atomic<std::uint64_t> next_export_id{0};

  // Saves between their pieces, oldest first; a piece being read is its call's alone
  // (projects/save_pieces.hpp says what ends each).
  std::mutex saves_mutex;
  std::vector<std::shared_ptr<PendingSave>> saves;
  std::uint64_t next_save_id = 0;
};

}  // namespace quillet
