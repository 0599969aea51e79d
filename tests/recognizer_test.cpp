/*
 * Tests the speech recognition layer, first its pure helpers (segment to word conversion, thread
 * counts, failure texts, the abort callback, the affinity-based processor count and the event
 * JSON), then run_whisper against a small generated model. RunSetup shares one engine and one
 * capturing sink across the runs it builds, so the engine's one-entry model cache and the sent
 * messages can be inspected between runs. Run tests check message order, cache hits and
 * replacement, failure texts for bad model files, lifetime of a replaced model and cancellation
 * per run. The last test runs a real model only when an environment variable names one.
 */
#include "whisper/recognizer.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "capture_sink.hpp"
#include "host_client.hpp"
#include "media_fixtures.hpp"
#include "models/files.hpp"
#include "test_model.hpp"
#include "whisper/events.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

// Times are in hundredths of a second, so 100 becomes 1.0 s; whitespace-only and fully bracketed
// entries go, while parentheses and half brackets stay.
TEST(SegmentsToWords, DropsMarkersAndEmptiesAndMendsTimes) {
  std::vector<Segment> segs = {
      {" Hello", 100, 150},         {"   ", 150, 160},
      {" [BLANK_AUDIO]", 160, 300}, {"(laughs)", 300, 310},
      {"[only begins", 310, 320},   {"ends]", 320, 330},
      {" same", 150, 150},          {" backwards", 500, 400},
      {" early", 10, 20},           {"\u00a0caf\u00e9\u2003", 20, 30},
  };
  auto words = segments_to_words(segs);
  // Surrounding whitespace, Unicode spaces included, is trimmed; a zero or backwards span gets end
  // = start + 0.01, so " same" at 150,150 gives 1.5 to 1.51 and " backwards" at 500,400 gives 5.0
  // to 5.01; order is kept as given.
  std::vector<Word> want = {
      {"Hello", 1.0, 1.5}, {"(laughs)", 3.0, 3.1},    {"[only begins", 3.1, 3.2},
      {"ends]", 3.2, 3.3}, {"same", 1.5, 1.5 + 0.01}, {"backwards", 5.0, 5.0 + 0.01},
      {"early", 0.1, 0.2}, {"caf\u00e9", 0.2, 0.3},
  };
  EXPECT_EQ(words, want);
}

TEST(RecogniserHelpers, ThreadCountAndFailureTexts) {
  // A count of zero or below gives 2, counts from 1 to 3 give 1, and 8 gives 6.
  EXPECT_EQ(whisper_thread_count(0), 2);
  EXPECT_EQ(whisper_thread_count(-1), 2);
  EXPECT_EQ(whisper_thread_count(1), 1);
  EXPECT_EQ(whisper_thread_count(2), 1);
  EXPECT_EQ(whisper_thread_count(3), 1);
  EXPECT_EQ(whisper_thread_count(8), 6);
  EXPECT_EQ(whisper_failure_detail(-1), "Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(whisper_failure_detail(7), "Failed to run the encoder.");
  EXPECT_EQ(whisper_failure_detail(8), "Failed to run the decoder.");
  // Codes without their own text get the generic text followed by the code.
  EXPECT_EQ(whisper_failure_detail(-3),
            "Generic whisper error. Varies depending on the function. Error code: -3");
  std::atomic<bool> flag{false};
  // A null flag never aborts; otherwise the callback returns the flag's value.
  EXPECT_FALSE(whisper_abort_callback(nullptr));
  EXPECT_FALSE(whisper_abort_callback(&flag));
  flag = true;
  EXPECT_TRUE(whisper_abort_callback(&flag));
}

// A thread held to one processor (as taskset or a container's cpuset does) counts one, however
// many are online; the recogniser's thread count follows from it.
TEST(RecogniserHelpers, ProcessorCountFollowsTheAffinity) {
  // The mask is narrowed on a fresh thread so the test's own thread keeps its full mask;
  // usable_cpu_count reads the calling thread's affinity.
  std::thread([] {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    // Finds the first processor in the current mask to pin to.
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_cpu_count(), 1);
    EXPECT_EQ(whisper_thread_count(usable_cpu_count()), 1);
  }).join();
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  // On the unchanged thread the count equals the number of processors in its mask.
  EXPECT_EQ(usable_cpu_count(), CPU_COUNT(&mine));
}

TEST(TranscribeEvents, CompactJsonForms) {
  // A NaN progress and an infinite duration both become null, and floats always carry a decimal
  // point, as in 1.0 and 0.0.
  EXPECT_EQ(transcribe_event_json(TranscribeEvent::decoding(0.5f)), R"({"kind":"decoding","progress":0.5})");
  EXPECT_EQ(transcribe_event_json(TranscribeEvent::decoding(NAN)), R"({"kind":"decoding","progress":null})");
  EXPECT_EQ(transcribe_event_json(TranscribeEvent::loading()), R"({"kind":"loading"})");
  EXPECT_EQ(transcribe_event_json(TranscribeEvent::transcribing(1.0f)),
            R"({"kind":"transcribing","progress":1.0})");
  EXPECT_EQ(transcribe_event_json(TranscribeEvent::partial("say \"hi\"")),
            R"({"kind":"partial","text":"say \"hi\""})");
  EXPECT_EQ(transcribe_event_json(TranscribeEvent::done({{"a", 0, 0.25}}, 12.0)),
            R"({"kind":"done","words":[{"text":"a","start":0.0,"end":0.25}],"durationSec":12.0})");
  EXPECT_EQ(transcribe_event_json(TranscribeEvent::done({}, INFINITY)),
            R"({"kind":"done","words":[],"durationSec":null})");
}

namespace {

// One generated model for the whole suite.
const fs::path& test_model_path() {
  // A function-local static, so the model is written once per process and its folder lives until
  // exit.
  static TempDir dir;
  static fs::path p = [] {
    fs::path m = dir / "model.bin";
    write_test_model(m);
    return m;
  }();
  return p;
}

std::vector<float> tone(double seconds) {
  // 16 kHz samples, so 0.05 s gives 800 samples and 3 s gives 48000.
  std::vector<float> v(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
  return v;
}

struct RunSetup {
  // Every run built by make shares this engine, so its model cache carries over between runs.
  std::shared_ptr<WhisperEngine> engine = std::make_shared<WhisperEngine>();
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();

  // The language is unset and the flag false; the channel forwards events to the shared sink.
  WhisperRun make(std::vector<float> samples, std::string id = "tiny", fs::path path = test_model_path()) {
    return {std::move(samples),
            std::move(id),
            std::move(path),
            std::nullopt,
            false,
            engine,
            std::make_shared<Channel>(sink, 3)};
  }
  std::shared_ptr<WhisperContext> cached() {
    std::lock_guard lk(engine->model_mutex);
    // The cache is an optional pair of model id and context, read under the engine's mutex.
    return engine->model ? engine->model->second : nullptr;
  }
  std::string cached_id() {
    std::lock_guard lk(engine->model_mutex);
    return engine->model ? engine->model->first : "";
  }
  // Waits until a run has its model in the cache.
  bool wait_cached() {
    // Polls every 5 ms, up to about 10 seconds in all.
    for (int i = 0; i < 2000; ++i) {
      if (cached()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

}  // namespace

TEST(Recogniser, RunsSendsMessagesInOrderAndCachesTheModel) {
  RunSetup s;
  auto r = s.make(tone(3));
  r.language = "en";
  auto words = run_whisper(std::move(r));
  ASSERT_TRUE(words.ok()) << display_app_error(words.error());
  for (const auto& w : *words) {
    EXPECT_FALSE(w.text.empty());
    EXPECT_GT(w.end, w.start);
  }
  auto msgs = s.sink->values();
  ASSERT_FALSE(msgs.empty());
  // loading comes first, then only transcribing and partial messages, with progress never going
  // down and never above 1.
  EXPECT_EQ(kind_of(msgs.front()), "loading");
  double last = -1;
  int transcribing = 0;
  for (std::size_t i = 1; i < msgs.size(); ++i) {
    std::string k = kind_of(msgs[i]);
    ASSERT_TRUE(k == "transcribing" || k == "partial") << json::to_string(msgs[i]);
    if (k == "transcribing") {
      double p = msgs[i].get("progress")->as_number()->as_f64();
      EXPECT_GE(p, last);
      EXPECT_LE(p, 1.0);
      last = p;
      ++transcribing;
    } else {
      EXPECT_FALSE(msgs[i].get("text")->as_string()->empty());
    }
  }
  EXPECT_GT(transcribing, 0);
  EXPECT_EQ(s.cached_id(), "tiny");
  EXPECT_NE(s.cached(), nullptr);
}

TEST(Recogniser, CacheHitReadsNoFileAndFailedLoadKeepsTheCache) {
  RunSetup s;
  TempDir dir;
  fs::path copy = dir / "m.bin";
  fs::copy_file(test_model_path(), copy);
  // A copy, so it can be deleted without harming the shared model.
  ASSERT_TRUE(run_whisper(s.make(tone(0.5), "tiny", copy)).ok());
  auto first = s.cached();
  fs::remove(copy);
  // Same id: the file is gone, but the cached model serves.
  auto again = run_whisper(s.make(tone(0.5), "tiny", copy));
  ASSERT_TRUE(again.ok()) << display_app_error(again.error());
  EXPECT_EQ(s.cached(), first);
  EXPECT_EQ(kind_of(s.sink->values().front()), "loading");

  // Another id whose file is missing, damaged or not a model fails and leaves the cache.
  write_file(dir / "text.bin", "not a model at all");
  std::string bytes = read_file(test_model_path());
  write_file(dir / "cut.bin", bytes.substr(0, bytes.size() / 2));
  // A missing file is a model removed since the transcription began: not downloaded.
  const std::string damaged = "Could not load the base model: Failed to create a new whisper context.";
  // A missing file gives the not-downloaded text with the name capitalised, while a file that is
  // not a model or is cut short gives the load failure text with the id.
  for (auto [name, text] :
       {std::pair<const char*, std::string>{"missing.bin", "The Base model has not been downloaded yet."},
        {"text.bin", damaged},
        {"cut.bin", damaged}}) {
    auto bad = run_whisper(s.make(tone(0.5), "base", dir / name));
    ASSERT_FALSE(bad.ok()) << name;
    EXPECT_EQ(display_app_error(bad.error()), text) << name;
    // A failed load leaves the cached tiny model in place.
    EXPECT_EQ(s.cached(), first);
    EXPECT_EQ(s.cached_id(), "tiny");
  }
  // The file that failed is marked damaged for the model list, until another file is there.
  EXPECT_TRUE(model_damaged(*s.engine, "base", dir / "cut.bin"));
  EXPECT_FALSE(model_damaged(*s.engine, "tiny", dir / "cut.bin"));
  write_file(dir / "new.bin", "downloaded again");
  fs::rename(dir / "new.bin", dir / "cut.bin");
  // Putting a new file at the same path clears the mark.
  EXPECT_FALSE(model_damaged(*s.engine, "base", dir / "cut.bin"));
}

TEST(Recogniser, BadModelPathsFailBeforeTheLibrary) {
  RunSetup s;
  auto r = run_whisper(s.make(tone(0.5), "tiny", fs::path(std::string("/tmp/bad\xff.bin"))));
  EXPECT_EQ(display_app_error(r.error()), "Model path is not valid UTF-8");
  // The path is 12 bytes with a null byte after "/tmp/a", hence index 6, while the invalid UTF-8
  // path above is refused before any load is tried.
  r = run_whisper(s.make(tone(0.5), "tiny", fs::path(std::string("/tmp/a\0b.bin", 12))));
  EXPECT_EQ(display_app_error(r.error()),
            "Could not load the tiny model: A null byte was detected in a user-provided string. Index: 6");
}

TEST(Recogniser, ShortAudioGivesNoWords) {
  RunSetup s;
  auto words = run_whisper(s.make(tone(0.05)));
  ASSERT_TRUE(words.ok()) << display_app_error(words.error());
  // Audio this short gives an empty list, not an error.
  EXPECT_TRUE(words->empty());
}

TEST(Recogniser, ReplacedCacheEntryStaysAliveForTheRunThatUsesIt) {
  RunSetup s;
  TempDir dir;
  fs::copy_file(test_model_path(), dir / "other.bin");
  std::atomic<bool> a_done{false};
  auto a = std::async(std::launch::async, [&] {
    // A 40 s run, long enough that the replacement below usually lands while it is still working.
    auto r = run_whisper(s.make(tone(40)));
    a_done = true;
    return r;
  });
  ASSERT_TRUE(s.wait_cached());
  std::weak_ptr<WhisperContext> a_model = s.cached();
  ASSERT_FALSE(a_model.expired());

  // A run under another id replaces the cache entry.
  ASSERT_TRUE(run_whisper(s.make(tone(0.5), "small", dir / "other.bin")).ok());
  EXPECT_EQ(s.cached_id(), "small");
  // Checked only while run A is still working, since after it ends nothing holds its model.
  if (!a_done) {
    EXPECT_FALSE(a_model.expired());  // the cache let go, the run did not
  }

  auto ra = a.get();
  ASSERT_TRUE(ra.ok()) << display_app_error(ra.error());
  EXPECT_TRUE(a_model.expired());

  // Unloading frees a model no run holds.
  std::weak_ptr<WhisperContext> b_model = s.cached();
  // Unloading drops the cache's reference, and with no run holding the model it is freed.
  s.engine->unload();
  EXPECT_TRUE(b_model.expired());
  EXPECT_EQ(s.cached(), nullptr);
}

TEST(Recogniser, EachRunStopsForItsOwnHandleOnly) {
  RunSetup s;
  // A handle set before the run starts: nothing is loaded, nothing recognised.
  auto early = s.make(tone(0.5));
  early.cancel = std::make_shared<CancelToken>();
  early.cancel->cancel();
  auto r = run_whisper(std::move(early));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display_app_error(r.error()), "Cancelled");
  // A run cancelled before it starts sends no messages and loads nothing.
  EXPECT_TRUE(s.sink->messages().empty());
  EXPECT_EQ(s.cached(), nullptr);

  // Two runs at once: the other finishes, the long one stops at its own cancel.
  auto long_run = s.make(tone(65));
  auto handle = std::make_shared<CancelToken>();
  long_run.cancel = handle;
  auto run = std::async(std::launch::async, [&] { return run_whisper(std::move(long_run)); });
  ASSERT_TRUE(s.wait_cached());
  auto other = s.make(tone(0.5));
  other.cancel = std::make_shared<CancelToken>();
  // The other run has its own untouched token and finishes normally while the long run works.
  EXPECT_TRUE(run_whisper(std::move(other)).ok());
  handle->cancel();
  r = run.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display_app_error(r.error()), "Cancelled");
}

TEST(Recogniser, RealModelRecognisesWords) {
  const char* model = std::getenv("QUILLET_TEST_REAL_MODEL");
  if (!model || !*model)
    GTEST_SKIP() << "skipped: set QUILLET_TEST_REAL_MODEL to a real whisper.cpp model file";
  fs::path sample = fs::path(QUILLET_SOURCE_DIR) / "third_party/whisper.cpp/samples/jfk.mp3";
  TempDir dir;
  std::string bytes =
      run_ffmpeg({"-i", "file:" + sample.string(), "-f", "f32le", "-ac", "1", "-ar", "16000", "pipe:1"}).out;
  // Four bytes per float; any trailing partial sample is dropped.
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  RunSetup s;
  auto words = run_whisper(s.make(std::move(samples), "real", model));
  ASSERT_TRUE(words.ok()) << display_app_error(words.error());
  std::string all;
  for (const auto& w : *words) all += w.text + " ";
  // Checks for a word expected in the sample's speech.
  EXPECT_NE(all.find("country"), std::string::npos) << all;
}
