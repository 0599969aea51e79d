#pragma once

// Fetching a model file from the model host: resumed with "Range" from its partial file,
// progress every 2 MiB, cancelled when the next piece arrives, and moved into place only
// after its SHA-256 matches the catalogue.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/ipc.hpp"
#include "base/cancel.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "models/catalog.hpp"
#include "net/http_get.hpp"

namespace quillet {

inline constexpr std::uint64_t DOWNLOAD_PROGRESS_STEP = 2097152;
inline constexpr const char* DEFAULT_MODEL_BASE_URL =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";

// The model host's base address: QUILLET_MODEL_BASE_URL when set and not empty.
std::string model_base_url();

// The download channel's messages: {"kind":"progress","received":..,"total":..} and
// {"kind":"done"}.
struct DownloadEvent {
  enum class Kind { Progress, Done };
  Kind kind = Kind::Progress;
  std::uint64_t received = 0;  // Progress
  std::uint64_t total = 0;     // Progress

  static DownloadEvent progress(std::uint64_t r, std::uint64_t t) { return {Kind::Progress, r, t}; }
  static DownloadEvent done() { return {Kind::Done, 0, 0}; }
};

std::string download_event_json(const DownloadEvent& e);
void send_download_event(const Channel& ch, const DownloadEvent& e);

// 64 lowercase hex characters, or Io. Once `cancel` is set the rest of the file is only
// read, not hashed: the caller looks at the handle and drops the digest.
Result<std::string> sha256_file(const std::filesystem::path& path, const CancelToken* cancel = nullptr);

// Everything after the catalogue lookup: the row's file lands in the data folder's
// models folder, fetched from `base_url` + "/" + filename. `cancel` ends it with Cancelled
// while it transfers and while it checks the digest; the partial file keeps its bytes.
rt::Task<Status> fetch_model(const CancelToken& cancel, const ModelInfo& row, std::filesystem::path data_dir,
                             std::string base_url, Channel channel);

}  // namespace quillet
