#include "whisper/decode.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/utf8.hpp"
#include "capture_sink.hpp"
#include "decode_audio.hpp"
#include "host_client.hpp"
#include "media_fixtures.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

std::string le_bytes(std::initializer_list<float> values) {
  std::string out;
  for (float f : values) {
    char b[4];
    std::memcpy(b, &f, 4);
    out.append(b, 4);
  }
  return out;
}

}  // namespace

TEST(SampleDecoder, CarriesSplitSamplesAndDropsATrailingPart) {
  std::string bytes = le_bytes({1.5f, -2.0f, 3.25f}) + "xy";
  SampleDecoder d(10);
  d.feed(bytes.data(), 6);
  EXPECT_EQ(d.count(), 1u);
  d.feed(bytes.data() + 6, 6);
  EXPECT_EQ(d.count(), 3u);
  d.feed(bytes.data() + 12, 2);  // half a sample at the end of the stream
  EXPECT_EQ(d.samples(), (std::vector<float>{1.5f, -2.0f, 3.25f}));

  // Byte by byte, with a carry every time.
  SampleDecoder one(10);
  for (char c : le_bytes({0.25f, 7.0f})) one.feed(&c, 1);
  EXPECT_EQ(one.samples(), (std::vector<float>{0.25f, 7.0f}));
}

TEST(SampleDecoder, ProgressComesInHundredthsAndStopsAtOne) {
  std::string chunk(4 * 100, '\0');  // 100 samples
  // 1 s expects 16,000 samples: 100 samples is 0.00625, no message yet.
  SampleDecoder d(1.0);
  EXPECT_FALSE(d.feed(chunk.data(), chunk.size()));
  auto p = d.feed(chunk.data(), chunk.size());
  ASSERT_TRUE(p);
  EXPECT_FLOAT_EQ(*p, 200.0f / 16000.0f);
  EXPECT_FALSE(d.feed(chunk.data(), chunk.size()));  // 0.01875 - 0.0125 < 0.01
  std::string rest(4 * 16000, '\0');
  p = d.feed(rest.data(), rest.size());
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, 1.0f);
  EXPECT_FALSE(d.feed(rest.data(), rest.size()));  // past the probed length: nothing more

  // A duration under one sample (or not a number) expects one sample.
  for (double dur : {0.00001, 0.0, -3.0, static_cast<double>(NAN)}) {
    SampleDecoder tiny(dur);
    auto q = tiny.feed(chunk.data(), 4);
    ASSERT_TRUE(q) << dur;
    EXPECT_EQ(*q, 1.0f);
  }
}

namespace {

std::vector<double> decoding_progress(const CaptureSink& sink) {
  std::vector<double> out;
  for (const auto& v : sink.values()) {
    EXPECT_EQ(kind_of(v), "decoding");
    out.push_back(v.get("progress")->as_number()->as_f64());
  }
  return out;
}

}  // namespace

TEST(DecodeAudio, LateAudioStartIsPaddedSoTimesCountFromTheVideoStart) {
  TempDir dir;
  fs::path clip = dir / "late.mkv";
  make_media(
      clip, {"-f", "lavfi", "-i", "color=c=black:s=32x32:r=10:d=2", "-itsoffset", "0.5", "-f", "lavfi", "-i",
             "sine=f=440:d=1.5:r=16000", "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "pcm_s16le"});
  auto [sink, ch] = capture_channel();
  auto samples = block_on_value(decode_audio(clip.string(), 2.0, ch));
  ASSERT_TRUE(samples.ok()) << display_app_error(samples.error());
  std::size_t first_sound = 0;
  while (first_sound < samples->size() && std::fabs((*samples)[first_sound]) < 0.01f) ++first_sound;
  // The tone starts half a second (8,000 samples) in, give or take a few milliseconds.
  EXPECT_NEAR(static_cast<double>(first_sound), 8000.0, 160.0);
  EXPECT_NEAR(static_cast<double>(samples->size()), 32000.0, 800.0);

  auto progress = decoding_progress(*sink);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back(), 1.0);
  for (std::size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_GE(progress[i] - progress[i - 1], 0.00999);
}

TEST(DecodeAudio, ShorterAndLongerThanProbedAndNoAudio) {
  TempDir dir;
  fs::path clip = dir / "tone.wav";
  make_media(clip, {"-f", "lavfi", "-i", "sine=f=300:d=1:r=16000"});

  // The track is shorter than the probe said: the last read stays under 1, then 1.
  auto [sink, ch] = capture_channel();
  ASSERT_TRUE(block_on_value(decode_audio(clip.string(), 4.0, ch)).ok());
  auto p = decoding_progress(*sink);
  ASSERT_GE(p.size(), 2u);
  EXPECT_LT(p[p.size() - 2], 0.3);
  EXPECT_EQ(p.back(), 1.0);

  // Longer than probed: 1 is reached once during the read, and sent again at the end.
  auto [sink2, ch2] = capture_channel();
  ASSERT_TRUE(block_on_value(decode_audio(clip.string(), 0.25, ch2)).ok());
  p = decoding_progress(*sink2);
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(std::count(p.begin(), p.end(), 1.0), 2);
  EXPECT_EQ(p[p.size() - 2], 1.0);
  EXPECT_EQ(p.back(), 1.0);

  // ffmpeg's "matches no streams" for a file without audio is NoAudioTrack.
  fs::path silent = dir / "video.mkv";
  make_media(silent, {"-f", "lavfi", "-i", "color=c=black:s=32x32:r=10:d=1", "-c:v", "mpeg4"});
  auto [sink3, ch3] = capture_channel();
  auto r = block_on_value(decode_audio(silent.string(), 1.0, ch3));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::no_audio_track());
  EXPECT_TRUE(sink3->messages().empty());

  // Not a regular file.
  for (fs::path missing : {dir / "nope.mp4", dir.path}) {
    r = block_on_value(decode_audio(missing.string(), 1.0, ch3));
    EXPECT_EQ(r.error(), AppError::not_found(missing.string()));
  }

  // A relative name that looks like a protocol address is the file of that name, and a
  // stereo 44.1 kHz track comes out as 16 kHz mono.
  make_media(dir / "concat:stereo.wav", {"-f", "lavfi", "-i", "sine=f=300:d=1:r=44100", "-ac", "2"});
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  auto relative = block_on_value(decode_audio("concat:stereo.wav", 1.0, ch3));
  ASSERT_EQ(chdir(old), 0);
  ASSERT_TRUE(relative.ok()) << display_app_error(relative.error());
  EXPECT_NEAR(static_cast<double>(relative->size()), 16000.0, 400.0);

  // A file ffmpeg cannot read fails with its trimmed error text.
  write_file(dir / "junk.mp4", "this is not a video");
  r = block_on_value(decode_audio((dir / "junk.mp4").string(), 1.0, ch3));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AppError::Kind::Decode);
  EXPECT_NE(r.error().text.find("junk.mp4"), std::string::npos) << r.error().text;
  EXPECT_EQ(r.error().text, trim_unicode(r.error().text));
}
