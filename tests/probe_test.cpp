/*
 * Tests media probing from three sides. The first is the pure helpers that read frame rates, codec
 * tags and ffprobe's JSON into a MediaInfo. The second is real clips, made by the fixtures and run
 * through ffprobe. The third is the host's commands, run with missing or fake tools in a HostDir.
 * The describe helper chains parse_probe_output and media_info_from_probe as a probe does, and
 * wraps a parse fault in the same prefix. The last tests use FifoWatch FIFOs to see whether any
 * tool opened a file that a playlist, list or pattern names.
 */
#include "media/probe.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <regex>
#include <thread>

#include "base/error.hpp"
#include "media/tool_output.hpp"
#include "media_fixtures.hpp"
#include "test_model.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

// A rate is two numbers around one slash, with spaces allowed. For example, 30000/1001 gives
// 29.97002997002997. A zero denominator, a bare number, a non-number or a third part gives none,
// while a negative numerator is kept as it is.
TEST(Probe, FrameRates) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {{"30000/1001", 29.97002997002997},
               {"25/1", 25.0},
               {" 24 / 1 ", 24.0},
               {"0/0", std::nullopt},
               {"25", std::nullopt},
               {"abc/1", std::nullopt},
               {"1/0", std::nullopt},
               {"1/2/3", std::nullopt},
               {"-30/1", -30.0},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_frame_rate(c.text), c.want) << c.text;
}

TEST(Probe, CodecVerdicts) {
  // A tag of four zero bytes, as ffprobe writes it, counts as no tag, while any other tag text is
  // kept unchanged.
  EXPECT_EQ(normalize_codec_tag(std::string("[0][0][0][0]")), std::nullopt);
  EXPECT_EQ(normalize_codec_tag(std::string("[27][0][0][0]")), "[27][0][0][0]");
  EXPECT_EQ(normalize_codec_tag(std::nullopt), std::nullopt);
  for (const char* c : {"aac", "mp3", "ac3", "alac", "eac3"})
    EXPECT_TRUE(is_mp4_compatible_audio(std::string(c)));
  // The audio check is case-sensitive: "AAC" fails where "aac" passes, and opus and flac are
  // refused.
  for (const char* c : {"opus", "flac", "AAC"}) EXPECT_FALSE(is_mp4_compatible_audio(std::string(c)));
  EXPECT_FALSE(is_mp4_compatible_audio(std::nullopt));

  const std::string mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
  using O = std::optional<std::string>;
  // Playability needs an mp4 name in the format list and a video codec. H.264 needs no tag, but
  // HEVC passes only with the hvc1 tag, not hev1 or none.
  EXPECT_TRUE(is_webview_playable(mp4, O("h264"), O("avc1")));
  EXPECT_FALSE(is_webview_playable("matroska,webm", O("h264"), std::nullopt));
  EXPECT_TRUE(is_webview_playable(mp4, O("hevc"), O("hvc1")));
  EXPECT_FALSE(is_webview_playable(mp4, O("hevc"), O("hev1")));
  EXPECT_FALSE(is_webview_playable(mp4, O("hevc"), std::nullopt));
  // The format list is split on commas and each name trimmed, so " mp4 " after "matroska," still
  // counts.
  EXPECT_TRUE(is_webview_playable("matroska, mp4 ", O("h264"), std::nullopt));
  EXPECT_FALSE(is_webview_playable(mp4, std::nullopt, std::nullopt));
  EXPECT_FALSE(is_webview_playable("", O("h264"), std::nullopt));
}

namespace {

// The error text matches what the real probe gives for bad output, so the failure tests below can
// check its prefix.
Result<MediaInfo> describe(const std::string& json) {
  ProbeOutput out;
  std::string fault;
  if (!parse_probe_output(json, out, fault)) return AppError::probe("unreadable ffprobe output: " + fault);
  return media_info_from_probe(out);
}

// Builds one 160x120 H.264 stream at 30/1. The extra text lands just before the closing brace, so
// it must begin with a comma.
std::string video(const std::string& extra) {
  return R"({"codec_type":"video","codec_name":"h264","width":160,"height":120,"r_frame_rate":"30/1")" +
         extra + "}";
}

}  // namespace

// The format's duration wins over the stream's. Only an absent or null duration, or a null format,
// falls back to the stream's. A present "N/A" fails even with a stream duration of 3.0. Zero,
// negative and infinite durations fail, while any small positive one such as 0.000001 is kept.
TEST(Probe, DurationRule) {
  struct Case {
    std::string format;
    std::string stream_extra;
    std::optional<double> want;  // none: "could not determine duration"
  } cases[] = {
      {R"({"duration":"12.5"})", R"(,"duration":"3.0")", 12.5},
      {R"({"format_name":"x"})", R"(,"duration":"3.0")", 3.0},
      {R"({"duration":null})", R"(,"duration":"3.0")", 3.0},
      {"null", R"(,"duration":"4.0")", 4.0},
      {R"({"duration":"N/A"})", R"(,"duration":"3.0")", std::nullopt},
      {R"({"duration":"0.000000"})", "", std::nullopt},
      {R"({"duration":"-1"})", "", std::nullopt},
      {R"({"duration":"inf"})", "", std::nullopt},
      {R"({"duration":"0.000001"})", "", 0.000001},
      {"{}", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = describe(R"({"streams":[)" + video(c.stream_extra) + R"(],"format":)" + c.format + "}");
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.format << " " << display_app_error(r.error());
      EXPECT_EQ(r->duration_sec, *c.want);
    } else {
      ASSERT_FALSE(r.ok()) << c.format;
      EXPECT_EQ(r.error(), AppError::probe("could not determine duration"));
    }
  }
}

// The stream has no height, frame rate or format name. Height reads 0, fps falls back to 30, and
// the format name is empty.
TEST(Probe, ReadingOutput) {
  // Unknown members anywhere are skipped.
  auto r =
      describe(R"({"x":[1,{"y":2}],"streams":[{"index":0,"codec_type":"video","tags":{"a":"b"},"width":8}],)"
               R"("format":{"duration":"1","extra":true}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->width, 8u);
  EXPECT_EQ(r->height, 0u);
  EXPECT_EQ(r->fps, 30.0);
  EXPECT_EQ(r->format_name, "");
  EXPECT_FALSE(r->has_audio);

  // Each input must fail the parse itself. The cases are a negative or fractional width, a height
  // of 4294967296 (one past the 32-bit range), a repeated key, text after the object, an empty
  // input and plain text.
  for (const char* bad :
       {R"({"streams":[{"codec_type":"video","width":-1}],"format":{"duration":"1"}})",
        R"({"streams":[{"codec_type":"video","width":1.5}],"format":{"duration":"1"}})",
        R"({"streams":[{"codec_type":"video","height":4294967296}],"format":{"duration":"1"}})",
        R"({"streams":[{"codec_type":"video","codec_type":"video"}],"format":{"duration":"1"}})",
        R"({"streams":[],"streams":[]})", R"({"streams":[]} x)", "", "not json"}) {
    auto b = describe(bad);
    ASSERT_FALSE(b.ok()) << bad;
    EXPECT_EQ(b.error().text.rfind("unreadable ffprobe output: ", 0), 0u) << bad << b.error().text;
  }

  // A well-formed description with only audio fails with its own message instead of an
  // unreadable-output one.
  auto audio_only =
      describe(R"({"streams":[{"codec_type":"audio","codec_name":"aac"}],"format":{"duration":"1"}})");
  EXPECT_EQ(audio_only.error(), AppError::probe("no video track"));
}

// Of two audio streams the first, opus, is reported, and a zero codec tag comes out as null.
// Matroska makes the clip unplayable even with H.264.
TEST(Probe, DescriptionJson) {
  auto r = describe(
      R"({"streams":[{"codec_type":"audio","codec_name":"opus"},)" +
      video(R"(,"codec_tag_string":"[0][0][0][0]")") +
      R"(,{"codec_type":"audio","codec_name":"aac"}],"format":{"format_name":"matroska,webm","duration":"2"}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(
      media_info_json(*r),
      R"({"width":160,"height":120,"durationSec":2.0,"fps":30.0,"hasAudio":true,"videoCodec":"h264",)"
      R"("videoCodecTag":null,"audioCodec":"opus","audioMp4Compatible":false,"formatName":"matroska,webm",)"
      R"("webviewPlayable":false})");

  // 1e308 divided by 1e-308 overflows to infinity, and the JSON writes such an fps as null, not as
  // a number.
  auto inf = describe(R"({"streams":[)" + video("").replace(video("").find("30/1"), 4, "1e308/1e-308") +
                      R"(],"format":{"duration":"1"}})");
  ASSERT_TRUE(inf.ok());
  EXPECT_NE(media_info_json(*inf).find("\"fps\":null"), std::string::npos);
}

// A rotation of plus or minus 90 or 270 swaps the stored 160x120 into the shown 120x160.
TEST(Probe, RotationGivesTheShownSize) {
  for (const char* rot : {"90", "-90", "270", "-270"}) {
    auto r =
        describe(R"({"streams":[)" +
                 video(std::string(R"(,"side_data_list":[{"side_data_type":"Display Matrix","rotation":)") +
                       rot + "}]") +
                 R"(],"format":{"duration":"1"}})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->width, 120u) << rot;
    EXPECT_EQ(r->height, 160u) << rot;
  }
  // A 180-degree turn keeps the width and height as stored.
  auto upside = describe(R"({"streams":[)" + video(R"(,"side_data_list":[{"rotation":180}])") +
                         R"(],"format":{"duration":"1"}})");
  EXPECT_EQ(upside->width, 160u);
}

// ---- Real files, through ffprobe ----

namespace {

// A failure is recorded but a default MediaInfo is returned, so the remaining cases in a loop
// still run.
MediaInfo probe_ok(const fs::path& p) {
  auto r = wait_task(probe_media_file(p.string()));
  if (!r.ok()) ADD_FAILURE() << p << ": " << display_app_error(r.error());
  return r.ok() ? *r : MediaInfo{};
}

}  // namespace

// Every clip is made at 160x120, 30 fps and about one second, so only the codecs, playability and
// format differ between cases.
TEST(Probe, RealContainers) {
  TempDir t;
  struct Case {
    std::string name, args;
    std::string video_codec;
    std::optional<std::string> audio_codec;
    bool playable, mp4_audio;
    std::string format_prefix;
  } cases[] = {
      {"a.mp4", "-c:v libx264 -c:a aac -shortest", "h264", "aac", true, true, "mov,mp4"},
      {"b.mkv", "-c:v libx264 -c:a aac -shortest", "h264", "aac", false, true, "matroska"},
      {"c.webm", "-c:v libvpx-vp9 -deadline realtime -c:a libopus -shortest", "vp9", "opus", false, false,
       "matroska,webm"},
      {"d.mp4", "-map 0:v -c:v libx264", "h264", std::nullopt, true, false, "mov,mp4"},
  };
  for (const auto& c : cases) {
    auto info = probe_ok(make_clip(t / c.name, c.args));
    EXPECT_EQ(info.width, 160u) << c.name;
    EXPECT_EQ(info.height, 120u);
    EXPECT_EQ(info.fps, 30.0) << c.name;
    EXPECT_NEAR(info.duration_sec, 1.0, 0.1) << c.name;
    EXPECT_EQ(info.video_codec, c.video_codec);
    EXPECT_EQ(info.audio_codec, c.audio_codec) << c.name;
    EXPECT_EQ(info.has_audio, c.audio_codec.has_value());
    EXPECT_EQ(info.webview_playable, c.playable) << c.name;
    EXPECT_EQ(info.audio_mp4_compatible, c.mp4_audio);
    // rfind from position 0 returns 0 only when the prefix starts the name.
    EXPECT_EQ(info.format_name.rfind(c.format_prefix, 0), 0u) << info.format_name;
  }
  // Matroska has no codec tags.
  EXPECT_EQ(probe_ok(t / "b.mkv").video_codec_tag, std::nullopt);
  EXPECT_EQ(probe_ok(t / "a.mp4").video_codec_tag, "avc1");

  // Only audio: no video track. A cover picture is the video stream.
  make_media(t / "e.m4a", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
  auto audio_only = wait_task(probe_media_file((t / "e.m4a").string()));
  EXPECT_EQ(audio_only.error(), AppError::probe("no video track"));
  make_media(
      t / "f.m4a",
      {"-f",        "lavfi", "-i", "sine=d=1", "-f",  "lavfi", "-i",  "color=red:s=64x48:d=1", "-map",
       "0",         "-map",  "1",  "-c:a",     "aac", "-c:v",  "png", "-disposition:v",        "attached_pic",
       "-frames:v", "1"});
  auto cover = probe_ok(t / "f.m4a");
  EXPECT_EQ(cover.video_codec, "png");
  EXPECT_EQ(cover.width, 64u);
  EXPECT_TRUE(cover.has_audio);

  // A phone video stored sideways is described upright.
  make_media(t / "r.mp4",
             {"-i", "file:" + (t / "a.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
  auto rotated = probe_ok(t / "r.mp4");
  EXPECT_EQ(rotated.width, 120u);
  EXPECT_EQ(rotated.height, 160u);
}

// A probe may be answered from an earlier one, never once the file has changed.
TEST(Probe, AChangedFileIsProbedAgain) {
  TempDir t;
  const fs::path clip = t / "a.mp4";
  EXPECT_EQ(probe_ok(make_clip(clip, "-c:v libx264 -c:a aac -shortest")).width, 160u);
  EXPECT_EQ(probe_ok(clip).width, 160u);
  make_clip(clip, "-c:v libx264 -c:a aac -shortest", 1.0, "320x240");  // rewritten in place
  EXPECT_EQ(probe_ok(clip).width, 320u);
  make_clip(t / "b.mp4", "-map 0:v -c:v libx264", 2.0, "64x48");
  fs::rename(t / "b.mp4", clip);  // another file under the same name
  auto renamed = probe_ok(clip);
  EXPECT_EQ(renamed.width, 64u);
  EXPECT_FALSE(renamed.has_audio);
  fs::remove(clip);
  EXPECT_FALSE(wait_task(probe_media_file(clip.string())).ok());
}

// Names beginning with a protocol-like word must still be read as local files.
TEST(Probe, PathsThatLookLikeProtocolsAreFiles) {
  TempDir t;
  make_clip(t / "concat:x.mp4", "-c:v libx264 -c:a aac -shortest");
  fs::copy_file(t / "concat:x.mp4", t / "http:x.mp4");
  // An absolute path is passed unchanged, while a relative name gets a "file:" prefix so that
  // ffmpeg cannot read its head as a protocol.
  EXPECT_EQ(media::file_arg("/a/concat:b.mp4"), "/a/concat:b.mp4");
  EXPECT_EQ(media::file_arg("concat:b.mp4"), "file:concat:b.mp4");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // Working from the temporary folder lets the bare relative names reach probe_media_file; the old
  // folder is restored afterwards.
  ASSERT_EQ(chdir(t.path.c_str()), 0);
  for (const char* name : {"concat:x.mp4", "http:x.mp4"}) {
    auto r = wait_task(probe_media_file(name));
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : display_app_error(r.error()));
  }
  ASSERT_EQ(chdir(old), 0);
}

TEST(Probe, Failures) {
  TempDir t;
  fs::create_directories(t / "folder");
  fs::create_symlink(t / "gone.mp4", t / "broken.mp4");
  make_clip(t / "a.mp4", "-c:v libx264 -c:a aac -shortest");
  fs::create_symlink(t / "a.mp4", t / "link.mp4");
  // A missing file, a folder and a dangling link all give not_found with the full path, while a
  // link to a real clip probes normally.
  for (const char* name : {"missing.mp4", "folder", "broken.mp4"}) {
    auto r = wait_task(probe_media_file((t / name).string()));
    EXPECT_EQ(r.error(), AppError::not_found((t / name).string()));
  }
  EXPECT_TRUE(wait_task(probe_media_file((t / "link.mp4").string())).ok());
  // Text, an empty file and a cut one: no detail, so no brackets.
  write_file(t / "junk.mp4", "not a video at all");
  write_file(t / "empty.mp4", "");
  write_file(t / "cut.mp4", read_file(t / "a.mp4").substr(0, 40));
  // A text file, an empty file and the first 40 bytes of a clip all give the plain message with no
  // bracketed detail.
  for (const char* name : {"junk.mp4", "empty.mp4", "cut.mp4"}) {
    auto r = wait_task(probe_media_file((t / name).string()));
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(display_app_error(r.error()),
              "Couldn't read this video \u2014 it may be corrupt or in an unsupported format.")
        << name;
  }
}

// First with the real tools, then with a HostDir in which ffmpeg is linked and ffprobe is absent
// or replaced by a script. Each case checks the exact error text.
TEST(Probe, ThroughTheHostWithMissingAndFakeTools) {
  TempDir t;
  make_clip(t / "a.mp4", "-c:v libx264 -c:a aac -shortest");
  auto args = json::Object{{"path", (t / "a.mp4").string()}};
  {
    HostClient host;
    auto r = host.call("probe_media", args);
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(*r.value.get("videoCodec")->as_string(), "h264");
    auto bad = host.call("probe_media", json::Object{});
    // A missing argument is reported by the command layer before any tool runs.
    EXPECT_EQ(bad.error(), "command probe_media missing required key path");
  }
  struct Case {
    std::string script;
    std::string error;
  } cases[] = {
      {"", "The bundled ffprobe tool is missing from the app. Reinstalling should fix it."},
      {"echo 'bad \\377 bytes' >&2; exit 3",
       "Couldn't read this video \u2014 it may be corrupt or in an unsupported format. (bad \xEF\xBF\xBD "
       "bytes)"},
      {"exit 1", "Couldn't read this video \u2014 it may be corrupt or in an unsupported format."},
      {"echo '   ' >&2; exit 1",
       "Couldn't read this video \u2014 it may be corrupt or in an unsupported format."},
      {"echo '{\"streams\": 5}'; echo 'warned' >&2",
       "Couldn't read this video \u2014 it may be corrupt or in an unsupported format. (unreadable ffprobe "
       "output: "
       "invalid type: integer `5`, expected a sequence at line 1 column 13)"},
  };
  // The cases check four things. A byte that is not UTF-8 in stderr becomes U+FFFD inside the
  // brackets. Blank stderr adds no brackets. A zero exit with JSON of the wrong shape reports the
  // parse fault. Stderr is ignored when the exit succeeds.
  for (const auto& c : cases) {
    HostDir d;
    d.link_tool("ffmpeg");
    // An empty script leaves ffprobe out of the folder, which gives the bundled-tool message.
    if (!c.script.empty()) d.fake_tool("ffprobe", c.script);
    HostClient host({}, d.host().string());
    auto r = host.call("probe_media", args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), c.error) << c.script;
  }
}

// Only a " @ 0x" followed by hex digits inside an opening bracket prefix is removed. Text outside
// brackets, an empty or non-hex address, and an unclosed bracket stay unchanged.
TEST(ToolOutput, ErrorTextsDropTheLogPrefixAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5612f49f9540] moov atom not found\n/v/a.mp4: Invalid data",
       "[mov,mp4,m4a,3gp,3g2,mj2] moov atom not found\n/v/a.mp4: Invalid data"},
      {"[h264 @ 0x55fe3adeb4c0] bad\n[aac @ 0xABCDEF] worse", "[h264] bad\n[aac] worse"},
      {"mail me @ 0x12 later", "mail me @ 0x12 later"},  // not inside a prefix
      {"[x @ 0x] empty", "[x @ 0x] empty"},              // no digits
      {"[x @ 0x12g] not hex", "[x @ 0x12g] not hex"},
      {"ends with [x @ 0x12", "ends with [x @ 0x12"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(media::without_addresses(in), want);
    // The lenient form also trims the surrounding spaces and newline, and both forms must give the
    // same result as without_addresses.
    EXPECT_EQ(media::lenient_error_text("  " + in + "\n"), want);
    EXPECT_EQ(media::strict_error_text(in), want);
  }
}

namespace {

// A FIFO that tells whether anything opened it for reading: a writer waits on it in a thread
// of its own (and opens it again each time, so that no reader is left waiting for ever)
// until the test lets it go.
class FifoWatch {
 public:
  // Opening a FIFO for writing blocks until some reader opens it, so each return from open in the
  // writer thread means a reader came. The loop opens again so that every later reader is matched
  // as well.
  explicit FifoWatch(fs::path path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    writer_ = std::thread([this] {
      while (true) {
        int fd = ::open(path_.c_str(), O_WRONLY);
        // releasing_ is read only after open returns, so the opening made by opened() itself is
        // not counted as a reader.
        bool done = releasing_;
        if (!done) opened_ = true;
        if (fd >= 0) ::close(fd);
        if (done || fd < 0) return;
      }
    });
  }
  // Releases and joins the writer if the test never asked, so that no thread outlives the FIFO.
  ~FifoWatch() { opened(); }
  // Whether a reader came before now.
  bool opened() {
    if (writer_.joinable()) {
      releasing_ = true;
      int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
      writer_.join();
      if (fd >= 0) ::close(fd);
    }
    return opened_;
  }

 private:
  fs::path path_;
  // Both flags are shared between the test thread and the writer thread, hence atomic.
  std::atomic<bool> releasing_{false}, opened_{false};
  std::thread writer_;
};

}  // namespace

// Files that name other files (playlists, lists of files, stream descriptions) and names that
// hold an image sequence's pattern: no tool run on them opens anything else, and each command
// answers with the probe's one text.
TEST(Probe, PlaylistsListsAndPatternsOpenNoOtherFile) {
  // A test model is put in place so that transcribe passes its model lookup and reaches the file
  // itself.
  TempDir t;
  fs::create_directories(t / "data/com.quillet.desktop/models");
  write_test_model(t / "data/com.quillet.desktop/models/ggml-tiny.bin");
  // Each FIFO stands under a name that one of the files below points to, including the first name
  // of each numbered pattern, so any tool that followed a reference would be seen opening it.
  FifoWatch segment(t / "secret.mp4"), key(t / "key.bin"), init(t / "init.mp4"), listed(t / "listed.mp4"),
      frame(t / "seq000.png"), numbered(t / "clip000.mp4");
  // Each text is a playlist, file list, stream manifest or session description saved under a .mp4
  // name. The last entry is a real PNG under a name that reads as a printf-style pattern.
  const std::pair<const char*, std::string> unreadable[] = {
      {"hls.mp4",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\nsecret.mp4\n#EXT-X-ENDLIST\n"},
      {"hls-key.mp4",
       "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"init.mp4\"\n"
       "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n#EXTINF:1.0,\nsecret.mp4\n#EXT-X-ENDLIST\n"},
      {"concat.mp4", "ffconcat version 1.0\nfile 'listed.mp4'\n"},
      {"dash.mp4",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
       "type=\"static\" "
       "mediaPresentationDuration=\"PT1S\" minBufferTime=\"PT1S\" "
       "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period><AdaptationSet "
       "mimeType=\"video/mp4\">"
       "<Representation id=\"1\" bandwidth=\"1000\"><BaseURL>secret.mp4</BaseURL></Representation>"
       "</AdaptationSet></Period></MPD>\n"},
      {"sdp.mp4",
       "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 5004 RTP/AVP 96\n"
       "a=rtpmap:96 H264/90000\n"},
      {"seq%03d.png", ""},  // a picture, under a name that reads as a sequence
  };
  make_media(t / "picture.png", {"-f", "lavfi", "-i", "color=red:s=64x48:d=1", "-frames:v", "1"});
  const std::string refused =
      "Couldn't read this video \u2014 it may be corrupt or in an unsupported format.";
  fs::create_directories(t / "out");
  HostClient host(isolated_env(t.path));
  int ch = 0;
  // Every call that takes an event channel gets a fresh number, so messages from different calls
  // never mix.
  auto channel = [&] { return "__CHANNEL__:" + std::to_string(++ch); };
  for (const auto& [name, text] : unreadable) {
    SCOPED_TRACE(name);
    fs::path file = t / name;
    if (text.empty())
      fs::copy_file(t / "picture.png", file);
    else
      write_file(file, text);
    // Every command that takes a user's file is tried, and each must refuse with the same probe
    // text.
    const std::pair<const char*, json::Object> calls[] = {
        {"probe_media", {{"path", file.string()}}},
        {"prepare_preview", {{"path", file.string()}, {"onEvent", channel()}}},
        {"transcribe",
         {{"path", file.string()},
          {"modelId", "tiny"},
          {"language", nullptr},
          {"translate", false},
          {"onEvent", channel()}}},
        {"export_start",
         {{"request", json::Object{{"sourcePath", file.string()},
                                   {"outputPath", (t / "out" / "o.mp4").string()},
                                   {"width", 64},
                                   {"height", 48},
                                   {"totalFrames", 30},
                                   {"copyAudio", true},
                                   {"bitrate", 2000000}}}}},
        {"export_fast",
         {{"request", json::Object{{"sourcePath", file.string()},
                                   {"outputPath", (t / "out" / "f.mp4").string()},
                                   {"ass", "[Script Info]\n"},
                                   {"width", 64},
                                   {"height", 48},
                                   {"durationSec", 1.0},
                                   {"copyAudio", true},
                                   {"bitrate", 2000000},
                                   {"showVignette", false},
                                   {"showProgressBar", false},
                                   {"accentColor", "#ffffff"}}},
          {"onEvent", channel()}}},
    };
    for (const auto& [cmd, args] : calls) EXPECT_EQ(host.call(cmd, args).error(), refused) << cmd;
    // No export command may leave an output file behind.
    EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{});
  }
  std::error_code ec;
  // The previews folder may not exist at all. A failed check, signalled through ec, counts as
  // empty.
  EXPECT_TRUE(fs::is_empty(t / "cache" / "com.quillet.desktop" / "previews", ec) || ec);

  // A video whose name holds the pattern is itself, not a sequence of others.
  make_clip(t / "clip%03d.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48");
  EXPECT_TRUE(host.call("probe_media", json::Object{{"path", (t / "clip%03d.mp4").string()}}).ok);
  // Closing the host first, with exit status 0, ends every tool it ran before the FIFOs are
  // checked.
  EXPECT_EQ(host.close(), 0);
  for (auto* w : {&segment, &key, &init, &listed, &frame, &numbered}) EXPECT_FALSE(w->opened());
}

// Every tool run on a user's file opens it through the file protocol alone and only with
// the demuxers of video and sound files.
TEST(Probe, UserFilesOpenOnlyAsPlainFilesOfVideoFormats) {
  // ffprobe gets the path as its last argument, while ffmpeg gets it after -i. A relative name
  // with a colon gets a "file:" prefix in both, and both are restricted to the file protocol and
  // the listed formats.
  EXPECT_EQ(media::user_file_input("/v/a.mp4", media::Tool::Ffprobe),
            (std::vector<std::string>{"-protocol_whitelist", "file", "-format_whitelist",
                                      media::kUserFileFormats, "/v/a.mp4"}));
  EXPECT_EQ(media::user_file_input("a:b.mp4", media::Tool::Ffmpeg),
            (std::vector<std::string>{"-protocol_whitelist", "file", "-format_whitelist",
                                      media::kUserFileFormats, "-i", "file:a:b.mp4"}));
  // Every name in the list is a demuxer of this ffmpeg; none reads other files.
  std::string demuxers = run_ffmpeg({"-demuxers"}).out;
  std::string list = media::kUserFileFormats;
  // at can reach one past the last character. Taking the minimum of find and the size handles a
  // missing comma (npos), so the last name is checked too.
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t end = std::min(list.find(',', at), list.size());
    std::string name = list.substr(at, end - at);
    // The regex matches a line with a D flag whose comma-joined name list contains the name whole,
    // not as part of a longer name.
    EXPECT_TRUE(
        std::regex_search(demuxers, std::regex("\\n D\\S* +([a-z0-9_]+,)*" + name + "(,[a-z0-9_]+)* ")))
        << name;
    for (const char* lists : {"hls", "concat", "image2", "dash", "sdp", "rtp", "rtsp", "imf", "lavfi"})
      EXPECT_NE(name, lists);
    at = end + 1;
  }
}
