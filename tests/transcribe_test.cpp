#include <gtest/gtest.h>

#include <filesystem>

#include "capture_sink.hpp"
#include "host_client.hpp"
#include "test_model.hpp"
#include "whisper/transcribe.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

void make_clip(const std::string& args, const fs::path& out) {
  std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + args + " '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace

TEST(TranscribeAudio, MessagesComeInOrderAndDoneCarriesTheProbedDuration) {
  TempDir dir;
  fs::path model = dir / "model.bin";
  write_test_model(model);
  fs::path clip = dir / "clip.mkv";
  make_clip("-f lavfi -i color=c=black:s=32x32:r=10:d=3 -f lavfi -i sine=f=440:d=3:r=16000 -c:v mpeg4 -c:a pcm_s16le",
            clip);
  auto engine = std::make_shared<WhisperEngine>();
  auto [sink, ch] = capture_channel();
  TranscribeRequest req{clip.string(), "tiny", std::nullopt, false, ch};
  auto words = block_on_value(transcribe_audio(engine, req, model, 7.25));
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

TEST(TranscribeCommand, ChecksBeforeTheVideoIsTouched) {
  TempDir home;
  HostClient host({{"HOME", home.path.string()}, {"XDG_DATA_HOME", (home / "data").string()}});
  json::Object args{{"path", (home / "missing.mp4").string()}, {"modelId", "Base"}, {"language", nullptr},
                    {"translate", false}, {"onEvent", "__CHANNEL__:2"}};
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
