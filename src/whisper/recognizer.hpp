#pragma once

// The blocking half of a transcription: the model from the cache or its file, one
// whisper.cpp run over the samples with progress, partial text and cancellation, and the
// one-word segments turned into words.

#include <whisper.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/ipc.hpp"
#include "app/word.hpp"
#include "base/cancel.hpp"
#include "base/error.hpp"

namespace quillet {

// A loaded model; freed when the cache and the last run using it let go.
struct WhisperContext {
  explicit WhisperContext(whisper_context* c) : ctx(c) {}
  ~WhisperContext();
  WhisperContext(const WhisperContext&) = delete;
  WhisperContext& operator=(const WhisperContext&) = delete;
  whisper_context* ctx;
};

// One recognised segment; t0 and t1 in units of 10 ms.
struct Segment {
  std::string text;
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
};

struct WhisperRun {
  std::vector<float> samples;  // 16 kHz mono
  std::string model_id;
  std::filesystem::path model_path;
  std::optional<std::string> language;  // none: automatic detection
  bool translate = false;
  std::shared_ptr<WhisperEngine> engine;
  std::shared_ptr<Channel> channel;
  // Set by a cancel at any time; none gives the run a handle of its own that nothing sets.
  CancelHandle cancel = nullptr;
};

Result<std::vector<Word>> run_whisper(WhisperRun run);

// Every segment of a finished run, in index order.
std::vector<Segment> collect_segments(whisper_state* state);
// Markers and empty texts dropped; an end not after its start becomes start + 0.01 s.
std::vector<Word> segments_to_words(const std::vector<Segment>& segments);

// The run's settings without its callbacks: greedy with one candidate, one word a segment
// with token times; `language` null for automatic detection.
whisper_full_params recognition_params(int threads, const char* language);

// True when `data` points at a set flag (an std::atomic<bool>).
bool whisper_abort_callback(void* data);
// Logical processors online minus two, at least one; two when the count is unknown.
int whisper_thread_count(long online);
// The processors this thread may run on (its affinity, which a container or taskset narrows),
// else those online.
long usable_cpu_count();
// The text after "Transcription failed: " for a return code of the library.
std::string whisper_failure_detail(int code);

}  // namespace quillet
