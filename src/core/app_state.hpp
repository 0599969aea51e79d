#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/runtime.hpp"

namespace quillet {

struct WhisperContext;  // a loaded recogniser model (speech module)
struct ExportJob;       // a running frame-push export (export module)

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The transcription engine: the one cached model and the latest run's cancel flag,
// each behind its own lock. The model is shared by reference counting, so dropping it
// from the cache never frees a model that a running transcription still holds.
struct WhisperEngine {
  std::mutex model_mutex;
  std::optional<std::pair<std::string, std::shared_ptr<WhisperContext>>> model;

  std::mutex cancel_mutex;
  CancelFlag cancel_flag;  // null until a run installs one

  // Drops the cached model, whichever it is.
  void unload() {
    std::lock_guard lk(model_mutex);
    model.reset();
  }
  // Sets the latest run's flag, if there is one; never clears it.
  void cancel() {
    std::lock_guard lk(cancel_mutex);
    if (cancel_flag) cancel_flag->store(true);
  }
};

// The one shared state record, built at start-up and shared with every command.
struct AppState {
  std::shared_ptr<WhisperEngine> engine = std::make_shared<WhisperEngine>();

  std::mutex downloads_mutex;
  std::unordered_map<std::string, CancelFlag> downloads;  // model id -> cancel flag

  // Held while a frame is written or a job is cancelled, so it is an asynchronous lock.
  rt::AsyncMutex exports_mutex;
  std::unordered_map<std::string, std::shared_ptr<ExportJob>> exports;

  std::atomic<std::uint64_t> next_export_id{0};
};

}  // namespace quillet
