/*
 * Runs one blocking whisper.cpp transcription. run_whisper gets the model from get_model, which
 * returns the engine's cached context when the id matches and otherwise loads the file and
 * replaces the cache. It then builds a fresh state and the params, and calls
 * whisper_full_with_state. The segment and progress callbacks reach the run's channel through one
 * EventSink on the run's stack, and the abort callback polls the cancel token's flag. Afterwards,
 * collect_segments and segments_to_words turn the state's segments into timed words.
 */
#include "whisper/recognizer.hpp"

#include <sched.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "base/fs.hpp"
#include "base/thread_role.hpp"
#include "base/utf8.hpp"
#include "models/files.hpp"
#include "whisper/decode.hpp"
#include "whisper/events.hpp"

namespace quillet {

WhisperContext::~WhisperContext() {
  if (ctx) whisper_free(ctx);
}

bool whisper_abort_callback(void* data) {
  // Only the flag's own value is read, so a relaxed load suffices; null user data never aborts.
  return data && static_cast<const std::atomic<bool>*>(data)->load(std::memory_order_relaxed);
}

// Leaves two processors for the rest of the process: 8 online gives 6, 3 gives 1, 2 or 1 give 1,
// and 0 or sysconf's -1 gives 2.
int whisper_thread_count(long online) {
  if (online <= 0) return 2;
  return online >= 3 ? static_cast<int>(online - 2) : 1;
}

long usable_cpu_count() {
  // Sized for any machine, as a fixed cpu_set_t stops at 1024 processors.
  const long online = sysconf(_SC_NPROCESSORS_CONF);
  const int n = static_cast<int>(std::max(online, 1024L));
  cpu_set_t* set = CPU_ALLOC(n);
  if (!set) return sysconf(_SC_NPROCESSORS_ONLN);
  const std::size_t size = CPU_ALLOC_SIZE(n);
  // A failed affinity query or a zero count falls back to the processors online.
  long count = sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 0;
  CPU_FREE(set);
  return count > 0 ? count : sysconf(_SC_NPROCESSORS_ONLN);
}

std::string whisper_failure_detail(int code) {
  switch (code) {
    case -1:
      return "Failed to calculate the spectrogram for some reason.";
    case 7:
      return "Failed to run the encoder.";
    case 8:
      return "Failed to run the decoder.";
    default:
      return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(code);
  }
}

whisper_full_params recognition_params(int threads, const char* language) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.n_threads = threads;
  // Console printing is all off; text and progress reach the page through the callbacks
  // run_whisper sets.
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.token_timestamps = true;
  p.max_len = 1;
  p.split_on_word = true;
  // Only the pointer is stored; in run_whisper it points into run.language, which outlives the
  // whisper_full call.
  p.language = language;
  return p;
}

namespace {

const char* kContextFailure = "Failed to create a new whisper context.";

Segment read_segment(whisper_state* state, int i) {
  // A null text becomes an empty string, which on_segment and segments_to_words then skip.
  const char* text = whisper_full_get_segment_text_from_state(state, i);
  return {text ? utf8_lossy(text) : std::string(), whisper_full_get_segment_t0_from_state(state, i),
          whisper_full_get_segment_t1_from_state(state, i)};
}

// The channel behind a lock, shared by the segment and progress callbacks.
struct EventSink {
  std::mutex m;
  std::shared_ptr<Channel> channel;
  void send(const TranscribeEvent& e) {
    std::lock_guard lk(m);
    // With no channel nothing is sent, so the callbacks need no null test; the lock keeps sends
    // from both callbacks apart.
    if (channel) send_transcribe_event(*channel, e);
  }
};

void on_segment(EventSink& sink, const Segment& s) {
  std::string t = trim_unicode(s.text);
  if (!t.empty()) sink.send(TranscribeEvent::partial(std::move(t)));
}

void on_progress(EventSink& sink, int percent) {
  // Percent maps to 0..1 and is clamped: 45 gives 0.45, 130 gives 1, -5 gives 0.
  float p = static_cast<float>(percent) / 100.0f;
  if (p < 0) p = 0;
  if (p > 1) p = 1;
  sink.send(TranscribeEvent::transcribing(p));
}

Result<std::shared_ptr<WhisperContext>> load_model(WhisperEngine& engine, const std::string& id,
                                                   const std::filesystem::path& path) {
  const std::string& p = path.native();
  // Both checks come before the C string reaches whisper.cpp, since a NUL inside would cut the
  // path short.
  if (!is_valid_utf8(p)) return AppError::other("Model path is not valid UTF-8");
  if (auto nul = p.find('\0'); nul != std::string::npos)
    return AppError::other(
        "Could not load the " + id +
        " model: A null byte was detected in a user-provided string. Index: " + std::to_string(nul));
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = true;
  cp.flash_attn = false;
  cp.gpu_device = 0;
  cp.dtw_token_timestamps = false;
  cp.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  cp.dtw_n_top = -1;
  cp.dtw_aheads = {0, nullptr};
  cp.dtw_mem_size = 134217728;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(p.c_str(), cp);
  // When the file is gone and the catalogue knows the id, the result is "not downloaded"; any
  // other failure, an unknown id included, marks the file damaged.
  if (!ctx) {
    // Removed since the transcription began (while its audio decoded, say).
    if (!regular_file(path))
      if (auto row = find_model(id)) return model_not_downloaded(**row);
    // The model list marks it, so that it can be removed and downloaded again.
    mark_model_damaged(engine, id, path);
    return AppError::other("Could not load the " + id + " model: " + kContextFailure);
  }
  return std::make_shared<WhisperContext>(ctx);
}

// The cached model when its id matches, else a fresh load that then replaces the cache.
Result<std::shared_ptr<WhisperContext>> get_model(WhisperEngine& engine, const std::string& id,
                                                  const std::filesystem::path& path) {
  {
    std::lock_guard lk(engine.model_mutex);
    // The lock is released before loading, so a slow load holds up no lookup; a run that misses
    // loads its own context, and its emplace replaces whatever the cache holds by then.
    if (engine.model && engine.model->first == id) return engine.model->second;
  }
  auto loaded = load_model(engine, id, path);
  if (!loaded) return loaded;
  std::lock_guard lk(engine.model_mutex);
  engine.model.emplace(id, *loaded);
  return loaded;
}

struct StateGuard {
  whisper_state* s;
  ~StateGuard() {
    // Frees the run's state on every return after whisper_init_state, the early error returns
    // included.
    if (s) whisper_free_state(s);
  }
};

}  // namespace

std::vector<Segment> collect_segments(whisper_state* state) {
  std::vector<Segment> out;
  int n = whisper_full_n_segments_from_state(state);
  out.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) out.push_back(read_segment(state, i));
  return out;
}

std::vector<Word> segments_to_words(const std::vector<Segment>& segments) {
  std::vector<Word> words;
  words.reserve(segments.size());
  for (const auto& s : segments) {
    std::string text = trim_unicode(s.text);
    if (text.empty()) continue;
    if (text.front() == '[' && text.back() == ']') continue;
    // Times count 10 ms: t0 150 and t1 150 give start 1.5, and since the end is not after it, end
    // 1.51.
    double start = static_cast<double>(s.t0) / 100.0;
    double end = static_cast<double>(s.t1) / 100.0;
    if (!std::isfinite(start) || !std::isfinite(end)) continue;
    if (!(end > start)) end = start + 0.01;
    words.push_back({std::move(text), start, end});
  }
  return words;
}

Result<std::vector<Word>> run_whisper(WhisperRun run) {
  assert_may_block();
  // A missing token becomes one nothing sets, so the cancel checks and abort callback need no null
  // test.
  CancelHandle cancel = run.cancel ? run.cancel : std::make_shared<CancelToken>();
  if (cancel->cancelled()) return AppError::cancelled();
  if (run.samples.size() > MAX_AUDIO_SAMPLES) return audio_too_long();
  EventSink sink;
  sink.channel = run.channel;
  sink.send(TranscribeEvent::loading());

  auto model = get_model(*run.engine, run.model_id, run.model_path);
  if (!model) return std::move(model).error();
  std::shared_ptr<WhisperContext> ctx = std::move(*model);
  // A load cannot be stopped half way; a cancel that came during it is seen here.
  if (cancel->cancelled()) return AppError::cancelled();

  // A fresh state for every run: one kept from a run before carries on its sampling
  // generator, so the temperature fallback would pick other words for the same audio.
  StateGuard state{whisper_init_state(ctx->ctx)};
  if (!state.s)
    return AppError::other(std::string("Could not initialise the transcriber: ") + kContextFailure);
  const int threads = whisper_thread_count(usable_cpu_count());

  // The library takes the language as a C string, so one holding a NUL cannot be passed on.
  if (run.language && run.language->find('\0') != std::string::npos)
    return AppError::other("The language code contains a null character.");

  whisper_full_params p = recognition_params(threads, run.language ? run.language->c_str() : nullptr);
  p.translate = run.translate;
  p.new_segment_callback = [](whisper_context*, whisper_state* st, int n_new, void* user) {
    auto* sink = static_cast<EventSink*>(user);
    int count = whisper_full_n_segments_from_state(st);
    // Only the n_new newest segments are sent; the i >= 0 test skips indices when n_new exceeds
    // the count.
    for (int i = count - n_new; i < count; ++i)
      if (i >= 0) on_segment(*sink, read_segment(st, i));
  };
  p.new_segment_callback_user_data = &sink;
  p.progress_callback = [](whisper_context*, whisper_state*, int percent, void* user) {
    on_progress(*static_cast<EventSink*>(user), percent);
  };
  p.progress_callback_user_data = &sink;
  p.abort_callback = whisper_abort_callback;
  // whisper_abort_callback only reads the flag; const_cast just fits the void* slot.
  p.abort_callback_user_data = const_cast<std::atomic<bool>*>(cancel->flag());

  int rc =
      whisper_full_with_state(ctx->ctx, state.s, p, run.samples.data(), static_cast<int>(run.samples.size()));

  // Cancellation is checked before the return code, so a run stopped by the abort callback reports
  // Cancelled, not a failure.
  if (cancel->cancelled()) return AppError::cancelled();
  if (rc != 0) return AppError::other("Transcription failed: " + whisper_failure_detail(rc));
  return segments_to_words(collect_segments(state.s));
}

}  // namespace quillet
