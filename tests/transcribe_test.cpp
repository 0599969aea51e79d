#include "whisper/transcribe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "capture_sink.hpp"
#include "host_client.hpp"
#include "media_fixtures.hpp"
#include "test_model.hpp"
#include "whisper/recognizer_threads.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

// A small video, with a tone as its audio unless `audio` is false.
void make_av_clip(int seconds, const fs::path& out, bool audio = true) {
  std::string d = std::to_string(seconds);
  std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=32x32:r=5:d=" + d};
  if (audio)
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:d=" + d + ":r=16000", "-c:a", "pcm_s16le"});
  args.insert(args.end(), {"-c:v", "mpeg4"});
  make_media(out, args);
}

}  // namespace

namespace {

// ffmpeg started on the clip, as the command starts it beside the probe.
StartedDecode started(const fs::path& clip) {
  auto s = start_decode(clip.string());
  if (!s) throw std::runtime_error(display_app_error(s.error()));
  return std::move(*s);
}

}  // namespace

TEST(TranscribeAudio, MessagesComeInOrderAndDoneCarriesTheProbedDuration) {
  TempDir dir;
  fs::path model = dir / "model.bin";
  write_test_model(model);
  fs::path clip = dir / "clip.mkv";
  make_av_clip(3, clip);
  auto engine = std::make_shared<WhisperEngine>();
  auto [sink, ch] = capture_channel();
  TranscribeRequest req{clip.string(), "tiny", std::nullopt, false, ch};
  auto words = block_on_value(transcribe_audio(engine, req, model, 7.25, started(clip)));
  ASSERT_TRUE(words.ok()) << display_app_error(words.error());

  auto msgs = sink->values();
  std::vector<std::string> kinds;
  for (const auto& m : msgs) kinds.push_back(kind_of(m));
  // decoding..., decoding 1, loading, transcribing/partial..., done
  std::size_t i = 0;
  while (i < kinds.size() && kinds[i] == "decoding") ++i;
  ASSERT_GE(i, 1u);
  EXPECT_EQ(msgs[i - 1].get("progress")->as_number()->as_f64(), 1.0);
  ASSERT_LT(i, kinds.size());
  EXPECT_EQ(kinds[i++], "loading");
  while (i < kinds.size() && (kinds[i] == "transcribing" || kinds[i] == "partial")) ++i;
  ASSERT_EQ(i + 1, kinds.size());
  EXPECT_EQ(kinds[i], "done");
  EXPECT_EQ(sink->messages().back(),
            "{\"kind\":\"done\",\"words\":" + serialize_words(*words) + ",\"durationSec\":7.25}");
  std::lock_guard lk(engine->model_mutex);
  EXPECT_EQ(engine->model->first, "tiny");
}

TEST(TranscribeAudio, AModelRemovedWhileTheAudioDecodesIsNotDownloaded) {
  TempDir dir;
  fs::path model = dir / "ggml-tiny.bin";
  write_test_model(model);
  fs::path clip = dir / "clip.mkv";
  make_av_clip(2, clip);
  // Removes the model as the first decoding message goes out, as "Remove" in the model
  // list would while the audio decodes.
  struct RemovingSink : CaptureSink {
    fs::path model;
    void send(std::uint64_t id, std::string message) override {
      if (message.find("\"decoding\"") != std::string::npos) fs::remove(model);
      CaptureSink::send(id, std::move(message));
    }
  };
  auto sink = std::make_shared<RemovingSink>();
  sink->model = model;
  TranscribeRequest req{clip.string(), "tiny", std::nullopt, false, Channel(sink, 1)};
  auto words =
      block_on_value(transcribe_audio(std::make_shared<WhisperEngine>(), req, model, 2.0, started(clip)));
  ASSERT_FALSE(words.ok());
  EXPECT_EQ(display_app_error(words.error()), "The Tiny model has not been downloaded yet.");
}

namespace {

int process_threads() {
  std::string status = read_file("/proc/self/status");
  auto at = status.find("Threads:");
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
}

}  // namespace

// Each run on a fresh thread used to build a fresh team of compute threads, so the process
// grew with every transcription and later runs slowed down.
TEST(TranscribeAudio, RepeatedRunsUseTheSameThreads) {
  TempDir dir;
  fs::path model = dir / "model.bin";
  TestModelShape shape;
  shape.n_text_ctx = 32;  // short decodes: the compute threads are what is counted
  write_test_model(model, shape);
  fs::path clip = dir / "clip.mkv";
  make_av_clip(1, clip);
  auto engine = std::make_shared<WhisperEngine>();
  auto once = [&] {
    auto [sink, ch] = capture_channel();
    auto words = block_on_value(transcribe_audio(
        engine, TranscribeRequest{clip.string(), "tiny", "en", false, ch}, model, 1, started(clip)));
    ASSERT_TRUE(words.ok()) << display_app_error(words.error());
  };
  once();
  int after_first = process_threads();
  for (int k = 0; k < 2; ++k) once();
  EXPECT_EQ(process_threads(), after_first);
}

TEST(RecognizerThread, OneAfterAnotherShareAThreadAndAtTheSameTimeEachHasItsOwn) {
  auto id_on = [](RecognizerThread& t) {
    return rt::block_on([](asio::thread_pool::executor_type ex) -> rt::Task<std::thread::id> {
      co_return co_await rt::run_blocking_on(ex, [] { return std::this_thread::get_id(); });
    }(t.executor()));
  };
  std::thread::id first, again;
  {
    RecognizerThread t;
    first = id_on(t);
    EXPECT_NE(first, std::this_thread::get_id());
  }
  {
    RecognizerThread t;
    again = id_on(t);
  }
  EXPECT_EQ(again, first);
  RecognizerThread a, b;
  EXPECT_NE(id_on(a), id_on(b));
}

TEST(TranscribeCommand, ChecksBeforeTheVideoIsTouched) {
  TempDir home;
  HostClient host({{"HOME", home.path.string()}, {"XDG_DATA_HOME", (home / "data").string()}});
  json::Object args{{"path", (home / "missing.mp4").string()},
                    {"modelId", "Base"},
                    {"language", nullptr},
                    {"translate", false},
                    {"onEvent", "__CHANNEL__:2"}};
  auto r = host.call("transcribe", args);
  EXPECT_EQ(r.error(), "Unknown model 'Base'");
  args[1].second = "base.en";
  r = host.call("transcribe", args);
  EXPECT_EQ(r.error(), "The Base (English) model has not been downloaded yet.");
  fs::create_directories(home / "data/com.quillet.desktop/models/ggml-base.en.bin");  // a folder is no model
  r = host.call("transcribe", args);
  EXPECT_EQ(r.error(), "The Base (English) model has not been downloaded yet.");
  EXPECT_TRUE(host.messages(2).empty());

  json::Object no_translate{{"path", "/x.mp4"}, {"modelId", "base"}, {"onEvent", "__CHANNEL__:2"}};
  r = host.call("transcribe", no_translate);
  EXPECT_EQ(r.error(), "command transcribe missing required key translate");
}

namespace {

// A data folder with the generated model in place of "tiny".
struct HostWithModel {
  TempDir home;
  std::map<std::string, std::string> env{{"HOME", home.path.string()},
                                         {"XDG_DATA_HOME", (home / "data").string()}};
  HostWithModel() {
    fs::path models = home / "data/com.quillet.desktop/models";
    fs::create_directories(models);
    write_test_model(models / "ggml-tiny.bin");
  }
  json::Object args(const fs::path& video, int channel) const {
    return {{"path", video.string()},
            {"modelId", "tiny"},
            {"language", "en"},
            {"translate", false},
            {"onEvent", "__CHANNEL__:" + std::to_string(channel)}};
  }
};

// A copy of the command host beside the real ffprobe and a fake ffmpeg script.
fs::path host_with_fake_ffmpeg(const fs::path& dir, const std::string& script) {
  fs::path host = dir / "quillet_command_host";
  fs::copy_file(QUILLET_HOST_PATH, host);
  fs::create_symlink(fs::read_symlink(fs::path(QUILLET_HOST_PATH).parent_path() / "ffprobe"),
                     dir / "ffprobe");
  write_file(dir / "ffmpeg", "#!/bin/sh\n" + script + "\n");
  fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
  return host;
}

}  // namespace

TEST(TranscribeCommand, TranscribesThroughTheHost) {
  HostWithModel h;
  fs::path clip = h.home / "clip.mkv";
  make_av_clip(2, clip);
  HostClient host(h.env);
  auto r = host.call("transcribe", h.args(clip, 4));
  ASSERT_TRUE(r.ok) << r.error();
  auto msgs = host.messages(4);
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(kind_of(msgs.front()), "decoding");
  EXPECT_EQ(kind_of(msgs.back()), "done");
  EXPECT_EQ(*msgs.back().get("words"), r.value);
  EXPECT_NEAR(msgs.back().get("durationSec")->as_number()->as_f64(), 2.0, 0.1);

  // No audio stream: refused from the probe's description.
  fs::path silent = h.home / "silent.mkv";
  make_av_clip(1, silent, false);
  r = host.call("transcribe", h.args(silent, 5));
  EXPECT_EQ(r.error(), "This video has no audio track, so there's nothing to transcribe.");
  EXPECT_TRUE(host.messages(5).empty());

  // Deleting the cached model empties the cache first: the next run fails on the missing
  // file, not on a stale model.
  ASSERT_TRUE(host.call("delete_model", json::Object{{"id", "tiny"}}).ok);
  r = host.call("transcribe", h.args(clip, 8));
  EXPECT_EQ(r.error(), "The Tiny model has not been downloaded yet.");
}

// ffmpeg starts beside the probe; when the probe refuses the video, its error is the reply
// and the decode already started is ended.
TEST(TranscribeCommand, ARefusedProbeEndsTheDecodeStartedBesideIt) {
  HostWithModel h;
  fs::path silent = h.home / "silent.mkv", junk = h.home / "junk.mp4";
  make_av_clip(1, silent, false);
  write_file(junk, "not a video at all");
  TempDir bin;
  fs::path pid_file = bin / "ffmpeg.pid";
  HostClient host(
      h.env,
      host_with_fake_ffmpeg(bin.path, "echo $$ > '" + pid_file.string() + "'; exec sleep 30").string());
  auto probe_error = host.call("probe_media", json::Object{{"path", junk.string()}}).error();
  ASSERT_FALSE(probe_error.empty());
  struct Case {
    fs::path video;
    std::string want;
  };
  for (const Case& c : {Case{silent, "This video has no audio track, so there's nothing to transcribe."},
                        Case{junk, probe_error}}) {
    SCOPED_TRACE(c.video.string());
    fs::remove(pid_file);
    auto r = host.call("transcribe", h.args(c.video, 9));
    EXPECT_EQ(r.error(), c.want);
    EXPECT_TRUE(host.messages(9).empty());
    // On a very busy machine the probe may end before the script has written its number.
    if (!fs::exists(pid_file)) continue;
    std::string pid = read_file(pid_file);
    pid.erase(pid.find_last_not_of("\n") + 1);
    EXPECT_FALSE(fs::exists("/proc/" + pid)) << "ffmpeg " << pid << " is still there";
  }
}

TEST(TranscribeCommand, CancelDuringTheRun) {
  HostWithModel h;
  fs::path clip = h.home / "long.mkv";
  make_av_clip(70, clip);
  HostClient host(h.env);
  int id = host.send("transcribe", h.args(clip, 6));
  // "transcribing" is sent only once the run holds its model and its cancel flag.
  auto transcribing = [&] {
    for (const auto& m : host.messages(6))
      if (kind_of(m) == "transcribing") return true;
    return false;
  };
  // Each call also collects the channel messages that came before its reply.
  for (int i = 0; i < 3000 && !transcribing(); ++i) {
    host.call("default_model_id");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(transcribing());
  ASSERT_TRUE(host.call("cancel_transcription").ok);
  auto r = host.wait(id);
  EXPECT_EQ(r.error(), "Cancelled");
  EXPECT_NE(kind_of(host.messages(6).back()), "done");
}

TEST(TranscribeCommand, FfmpegFailuresBecomeTheirTexts) {
  HostWithModel h;
  fs::path clip = h.home / "clip.mkv";
  make_av_clip(1, clip);
  struct Case {
    const char* script;
    const char* want;
  };
  std::vector<Case> cases = {
      {"echo \"Stream map '0:a:0' matches no streams.\" >&2; exit 1",
       "This video has no audio track, so there's nothing to transcribe."},
      {"exit 0", "This video has no audio track, so there's nothing to transcribe."},
      {"printf '  \\n\\tbad things happened \\n' >&2; exit 1",
       "Couldn't decode the audio from this video. (bad things happened)"},
      {"printf '\\377\\376 not text' >&2; exit 3",
       "Couldn't decode the audio from this video. (ffmpeg exited with exit status: 3)"},
      {"kill -9 $$", "Couldn't decode the audio from this video. (ffmpeg exited with signal: 9 (SIGKILL))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir bin;
    HostClient host(h.env, host_with_fake_ffmpeg(bin.path, c.script).string());
    auto r = host.call("transcribe", h.args(clip, 7));
    EXPECT_EQ(r.error(), c.want);
  }
}

namespace {

// Waits, reading the host's lines, until `channel` has carried a message of `kind`.
bool wait_for_kind(HostClient& host, std::uint64_t channel, const std::string& kind) {
  for (int i = 0; i < 3000; ++i) {
    for (const auto& m : host.messages(channel))
      if (kind_of(m) == kind) return true;
    host.call("default_model_id");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool has_kind(const std::vector<json::Value>& messages, const std::string& kind) {
  for (const auto& m : messages)
    if (kind_of(m) == kind) return true;
  return false;
}

}  // namespace

// Two transcriptions at once, each named by its run: a cancel of one in any stage stops it
// and only it, whichever started first; the other finishes with its words.
TEST(TranscribeCommand, EachCancelStopsItsOwnRunInEveryStage) {
  HostWithModel h;
  fs::path held = h.home / "hold.mkv", long_clip = h.home / "long.mkv", short_clip = h.home / "short.mkv";
  make_av_clip(10, held);
  make_av_clip(70, long_clip);
  make_av_clip(1, short_clip);
  // ffmpeg as it is, except that the decode of "hold.mkv" sends a little and then waits:
  // that run stays in its decode until it is ended.
  TempDir bin;
  fs::path real = fs::read_symlink(fs::path(QUILLET_HOST_PATH).parent_path() / "ffmpeg");
  fs::path host_path = host_with_fake_ffmpeg(
      bin.path, "case \"$*\" in *hold.mkv*) head -c 131072 /dev/zero; exec sleep 60;; esac\nexec '" +
                    real.string() + "' \"$@\"");
  struct Case {
    const char* stage;  // the message after which the run is cancelled
    fs::path video;
    bool cancelled_starts_first;
  };
  const Case cases[] = {
      {"decoding", held, true},      {"decoding", held, false},         {"loading", long_clip, true},
      {"loading", long_clip, false}, {"transcribing", long_clip, true}, {"transcribing", long_clip, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stage) +
                 (c.cancelled_starts_first ? ", cancelled run first" : ", other run first"));
    HostClient host(h.env, host_path.string());
    auto with_run = [&](const fs::path& video, int channel, const char* run) {
      json::Object a = h.args(video, channel);
      a.emplace_back("runId", run);
      return a;
    };
    int cancelled = -1, other = -1;
    if (c.cancelled_starts_first) cancelled = host.send("transcribe", with_run(c.video, 21, "mine"));
    other = host.send("transcribe", with_run(short_clip, 22, "other"));
    if (!c.cancelled_starts_first) cancelled = host.send("transcribe", with_run(c.video, 21, "mine"));
    ASSERT_TRUE(wait_for_kind(host, 21, c.stage));
    ASSERT_TRUE(host.call("cancel_transcription", json::Object{{"runId", "mine"}}).ok);
    EXPECT_EQ(host.wait(cancelled).error(), "Cancelled");
    auto r = host.wait(other);
    ASSERT_TRUE(r.ok) << r.error();
    auto msgs = host.messages(22);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(kind_of(msgs.back()), "done");
    EXPECT_EQ(*msgs.back().get("words"), r.value);
    EXPECT_FALSE(has_kind(host.messages(21), "done"));
    // Held in its decode, the run never reached its model.
    if (std::string(c.stage) == "decoding") {
      EXPECT_FALSE(has_kind(host.messages(21), "loading"));
    }
  }
}

// A cancel that comes with the call, before any work: nothing is decoded; and a run id that
// is still going is refused for a second call.
TEST(TranscribeCommand, ACancelBeforeAnyWorkAndARunIdInUse) {
  HostWithModel h;
  fs::path clip = h.home / "clip.mkv", silent = h.home / "silent.mkv";
  make_av_clip(2, clip);
  make_av_clip(1, silent, false);
  HostClient host(h.env);
  auto with_run = [&](const fs::path& video, int channel) {
    json::Object a = h.args(video, channel);
    a.emplace_back("runId", "early");
    return a;
  };
  // The three lines go together: the run is registered before the next is read.
  int id = host.send("transcribe", with_run(clip, 31));
  int twice = host.send("transcribe", with_run(clip, 32));
  int cancel = host.send("cancel_transcription", json::Object{{"runId", "early"}});
  EXPECT_EQ(host.wait(twice).error(), "A run with the id early is already going.");
  EXPECT_TRUE(host.wait(cancel).ok);
  EXPECT_EQ(host.wait(id).error(), "Cancelled");
  EXPECT_TRUE(host.messages(31).empty());
  EXPECT_TRUE(host.messages(32).empty());
  // Once it has ended, the id may name a new run.
  EXPECT_EQ(host.call("transcribe", with_run(silent, 33)).error(),
            "This video has no audio track, so there's nothing to transcribe.");
}

// The recogniser counts samples in an int: audio longer than that is refused with a clear
// text before anything is decoded, not cut short or overflowed.
TEST(TranscribeCommand, AudioLongerThanTheRecogniserCountsIsRefused) {
  HostWithModel h;
  fs::path clip = h.home / "clip.mkv", huge = h.home / "huge.mkv";
  make_av_clip(1, clip);
  // The container's duration (Matroska's Duration element, in milliseconds) says 40 hours.
  std::string bytes = read_file(clip);
  const std::string duration_id("\x44\x89\x88", 3);
  std::size_t at = bytes.find(duration_id);
  ASSERT_NE(at, std::string::npos);
  double ms = 40.0 * 3600 * 1000;
  std::uint64_t bits;
  std::memcpy(&bits, &ms, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes[at + 3 + i] = static_cast<char>(bits >> (56 - 8 * i));
  write_file(huge, bytes);
  HostClient host(h.env);
  auto probed = host.call("probe_media", json::Object{{"path", huge.string()}});
  ASSERT_TRUE(probed.ok) << probed.error();
  ASSERT_GT(probed.value.get("durationSec")->as_number()->as_f64(), 37.5 * 3600);
  auto r = host.call("transcribe", h.args(huge, 51));
  EXPECT_EQ(r.error(), "This video's audio is longer than the 37 hours that can be transcribed at once.");
  EXPECT_TRUE(host.messages(51).empty());
}
