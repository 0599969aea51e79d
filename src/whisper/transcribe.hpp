#pragma once

// The transcription of a video: its model file, the decode started beside the probe, the
// samples, the recogniser on its own thread, "done".

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/ipc.hpp"
#include "app/word.hpp"
#include "base/cancel.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "models/catalog.hpp"
#include "whisper/decode.hpp"

namespace quillet {

// The transcribe command's arguments, by their keys.
struct TranscribeRequest {
  std::string path;
  std::string model_id;
  std::optional<std::string> language;
  bool translate = false;
  Channel channel;
  static constexpr auto keys() {
    return std::tuple(arg("path", &TranscribeRequest::path), arg("modelId", &TranscribeRequest::model_id),
                      arg("language", &TranscribeRequest::language),
                      arg("translate", &TranscribeRequest::translate),
                      arg("onEvent", &TranscribeRequest::channel));
  }
};

// The whole road: model file, decode and probe, then transcribe_audio. `cancel` ends it
// at any stage with Cancelled; none gives the run a handle that nothing sets.
rt::Task<Result<std::vector<Word>>> transcribe_video(std::shared_ptr<WhisperEngine> engine,
                                                     TranscribeRequest req, CancelHandle cancel = nullptr);

// Finish the decode started beside the probe, recognise, "done": everything after the probe
// said the video has audio.
rt::Task<Result<std::vector<Word>>> transcribe_audio(std::shared_ptr<WhisperEngine> engine,
                                                     TranscribeRequest req, std::filesystem::path model_path,
                                                     double duration_sec, StartedDecode decode,
                                                     CancelHandle cancel = nullptr);

}  // namespace quillet
