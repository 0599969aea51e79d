#include "preview/preview.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "media_fixtures.hpp"
#include "preview/siphash.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

TEST(Preview, SipHashKnownValues) {
  // The reference SipHash-2-4 vectors (key 00..0f, message 00..n-1) check the rounds and
  // the finalisation; the 1-3 values with zero keys come from an independent implementation.
  auto ref24 = [](std::size_t n) {
    SipHasher h(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4);
    std::string msg;
    for (std::size_t i = 0; i < n; ++i) msg += static_cast<char>(i);
    h.write(msg);
    return h.finish();
  };
  EXPECT_EQ(ref24(0), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(ref24(8), 0x93f5f5799a932462ULL);
  EXPECT_EQ(ref24(15), 0xa129ca6149be45e5ULL);

  auto sip13 = [](std::string_view msg) {
    SipHasher h(0, 0);
    h.write(msg);
    return h.finish();
  };
  EXPECT_EQ(sip13("a"), 0x407448d2b89b1813ULL);
  std::string seq15, seq64;
  for (int i = 0; i < 64; ++i) seq64 += static_cast<char>(i);
  for (int i = 0; i < 15; ++i) seq15 += static_cast<char>(i);
  EXPECT_EQ(sip13(seq15), 0xf30eb725bb91c9eaULL);
  EXPECT_EQ(sip13(seq64), 0x75e05fd5bbc870c6ULL);

  // Pieces written one by one hash like the whole.
  SipHasher parts(0, 0);
  parts.write(seq64.substr(0, 5));
  parts.write(seq64.substr(5, 30));
  parts.write(seq64.substr(35));
  EXPECT_EQ(parts.finish(), sip13(seq64));

  // A path with no file behind it hashes its text and 0xFF alone.
  EXPECT_EQ(proxy_path("/c/previews", "/videos/a.mkv"), fs::path("/c/previews/08d4d3d0c4f4422b.mp4"));
}

TEST(Preview, ProxyNameFollowsTheSource) {
  TempDir t;
  write_file(t / "a.mkv", "1234");
  auto first = proxy_hash((t / "a.mkv").string());
  EXPECT_EQ(first, proxy_hash((t / "a.mkv").string()));
  EXPECT_NE(first, proxy_hash((t / "." / "a.mkv").string()));  // another path text
  write_file(t / "a.mkv", "12345");
  EXPECT_NE(first, proxy_hash((t / "a.mkv").string()));
  auto sized = proxy_hash((t / "a.mkv").string());
  fs::last_write_time(t / "a.mkv", fs::last_write_time(t / "a.mkv") + std::chrono::seconds(5));
  EXPECT_NE(sized, proxy_hash((t / "a.mkv").string()));
}

namespace {

std::vector<std::string> kinds(const std::vector<json::Value>& msgs) {
  std::vector<std::string> out;
  for (const auto& m : msgs) out.push_back(*m.get("kind")->as_string());
  return out;
}

json::Object preview_args(const fs::path& p, int channel) {
  return {{"path", p.string()}, {"onEvent", "__CHANNEL__:" + std::to_string(channel)}};
}

}  // namespace

TEST(Preview, PlayableRemuxedAndTranscodedSources) {
  TempDir t;
  HostClient host(isolated_env(t.path));
  make_clip(t / "a.mp4", "-c:v libx264 -c:a aac -shortest");
  auto r = host.call("prepare_preview", preview_args(t / "a.mp4", 1));
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(json::to_string(r.value),
            "{\"isProxy\":false,\"path\":" + json::quote((t / "a.mp4").string()) + ",\"transcoded\":false}");
  EXPECT_EQ(kinds(host.messages(1)), std::vector<std::string>{"ready"});

  struct Case {
    std::string name, args;
    bool transcoded;
    std::optional<std::string> audio;
  } cases[] = {
      {"b.mkv", "-c:v libx264 -c:a aac -shortest", false, "aac"},
      {"c.webm", "-c:v libvpx-vp9 -deadline realtime -c:a libopus -shortest", true, "aac"},
      {"d.mkv", "-map 0:v -c:v libx264", false, std::nullopt},
      {"e.mkv", "-c:v libx265 -x265-params log-level=none -c:a aac -shortest", false, "aac"},
      {"f.mkv", "-c:v libx265 -x265-params log-level=none -c:a libopus -shortest", false, "aac"},
  };
  int ch = 10;
  for (const auto& c : cases) {
    make_clip(t / c.name, c.args);
    auto made = host.call("prepare_preview", preview_args(t / c.name, ++ch));
    ASSERT_TRUE(made.ok) << c.name << made.error();
    EXPECT_EQ(*made.value.get("isProxy")->as_bool(), true);
    EXPECT_EQ(*made.value.get("transcoded")->as_bool(), c.transcoded) << c.name;
    auto msgs = host.messages(ch);
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(kinds(msgs).back(), "ready");
    EXPECT_EQ(json::to_string(msgs[msgs.size() - 2]),
              std::string("{\"kind\":\"preparing\",\"progress\":1.0,\"transcoding\":") +
                  (c.transcoded ? "true" : "false") + "}");
    for (std::size_t i = 0; i + 1 < msgs.size(); ++i) {
      EXPECT_EQ(*msgs[i].get("transcoding")->as_bool(), c.transcoded);
      double p = msgs[i].get("progress")->as_number()->as_f64();
      EXPECT_TRUE(p >= 0 && p <= 1);
    }
    std::string proxy = *made.value.get("path")->as_string();
    EXPECT_EQ(fs::path(proxy).parent_path(), t.path / "cache" / "com.quillet.desktop" / "previews");
    auto info = wait_task(probe_media_file(proxy));
    ASSERT_TRUE(info.ok());
    EXPECT_TRUE(info->webview_playable) << c.name;
    EXPECT_EQ(info->audio_codec, c.audio);
    // The index comes first, so that the web view can play while it loads.
    std::string bytes = read_file(proxy);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat")) << c.name;

    // Found again: only "ready".
    auto again = host.call("prepare_preview", preview_args(t / c.name, ++ch));
    EXPECT_EQ(json::to_string(again.value), json::to_string(made.value));
    EXPECT_EQ(kinds(host.messages(ch)), std::vector<std::string>{"ready"});
  }
  // Only the proxies are left in the previews folder.
  int files = 0;
  for (const auto& e : fs::directory_iterator(t / "cache" / "com.quillet.desktop" / "previews")) {
    EXPECT_EQ(e.path().filename().string().size(), 20u) << e.path();
    ++files;
  }
  EXPECT_EQ(files, 5);

  auto size = host.call("preview_cache_size");
  ASSERT_TRUE(size.ok);
  EXPECT_GT(size.value.as_number()->as_f64(), 1000.0);
  EXPECT_TRUE(host.call("clear_preview_cache").value.is_null());
  EXPECT_EQ(json::to_string(host.call("preview_cache_size").value), "0");
  EXPECT_TRUE(fs::is_directory(t / "cache" / "com.quillet.desktop"));
}

TEST(Preview, TwoCallsAtOnceMakeOneProxy) {
  TempDir t;
  make_clip(t / "c.webm", "-c:v libvpx-vp9 -deadline realtime -c:a libopus -shortest", 2.0);
  HostClient host(isolated_env(t.path));
  int a = host.send("prepare_preview", preview_args(t / "c.webm", 1));
  int b = host.send("prepare_preview", preview_args(t / "c.webm", 2));
  auto ra = host.wait(a), rb = host.wait(b);
  ASSERT_TRUE(ra.ok && rb.ok) << ra.error() << rb.error();
  EXPECT_EQ(json::to_string(ra.value), json::to_string(rb.value));
  auto ka = kinds(host.messages(1)), kb = kinds(host.messages(2));
  // Exactly one of the two ran ffmpeg; the other only found the proxy.
  EXPECT_EQ((ka.size() == 1) + (kb.size() == 1), 1) << ka.size() << " " << kb.size();
}

TEST(Preview, CacheCommandsWithoutPreviewsFolder) {
  TempDir t;
  HostClient host(isolated_env(t.path));
  EXPECT_EQ(json::to_string(host.call("preview_cache_size").value), "0");
  EXPECT_TRUE(host.call("clear_preview_cache").value.is_null());
  EXPECT_TRUE(fs::is_directory(t / "cache" / "com.quillet.desktop"));
  EXPECT_FALSE(fs::exists(t / "cache" / "com.quillet.desktop" / "previews"));
}

TEST(Preview, FailingFfmpegLeavesNothing) {
  TempDir t;
  make_clip(t / "b.mkv", "-c:v libx264 -c:a aac -shortest");
  struct Case {
    std::string script, error;
  } cases[] = {
      {"echo 'out_time_us=N/A'; echo 'out_time_us=-5'; echo 'out_time_us=99999999999'; "
       "echo 'broken \\377 input' >&2; exit 1",
       "ffmpeg failed: broken \xEF\xBF\xBD input"},
      {"exit 2", "ffmpeg failed: "},
  };
  for (const auto& c : cases) {
    HostDir d;
    d.link_tool("ffprobe");
    // Writes the partial file it was given, then fails.
    d.fake_tool("ffmpeg", "for last; do :; done; echo x > \"${last#file:}\"; " + c.script);
    HostClient host(isolated_env(t.path), d.host().string());
    auto r = host.call("prepare_preview", preview_args(t / "b.mkv", 1));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), c.error);
    auto msgs = host.messages(1);
    for (const auto& m : msgs) EXPECT_EQ(*m.get("kind")->as_string(), "preparing");
    if (c.script.rfind("echo 'out", 0) == 0) {
      ASSERT_EQ(msgs.size(), 2u);  // N/A skipped, then clamped to 0 and 1
      EXPECT_EQ(json::to_string(*msgs[0].get("progress")), "0.0");
      EXPECT_EQ(json::to_string(*msgs[1].get("progress")), "1.0");
    }
    fs::path previews = t / "cache" / "com.quillet.desktop" / "previews";
    EXPECT_TRUE(fs::is_empty(previews));
  }
}

// ffmpeg may succeed and still write a file without the streams asked for: such a proxy is
// refused and removed.
TEST(Preview, AProxyWithoutTheAskedStreamsIsRefused) {
  TempDir t;
  make_clip(t / "b.mkv", "-c:v libx264 -c:a aac -shortest");
  make_media(t / "sound.mp4", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
  HostDir d;
  d.link_tool("ffprobe");
  d.fake_tool("ffmpeg",
              "for last; do :; done; cp " + shell_quote((t / "sound.mp4").string()) + " \"${last#file:}\"");
  HostClient host(isolated_env(t.path), d.host().string());
  auto r = host.call("prepare_preview", preview_args(t / "b.mkv", 1));
  EXPECT_EQ(r.error(), "The preview came out without the picture or sound of the video.");
  EXPECT_TRUE(fs::is_empty(t / "cache" / "com.quillet.desktop" / "previews"));
}

namespace {

// Cancels a preparation's handle at its first "preparing" message: ffmpeg is at work.
struct CancelAtFirstProgress : ChannelSink {
  CancelToken& cancel;
  explicit CancelAtFirstProgress(CancelToken& c) : cancel(c) {}
  void send(std::uint64_t, std::string message) override {
    if (message.find("\"preparing\"") != std::string::npos) cancel.cancel();
  }
};

}  // namespace

TEST(Preview, ACancelledPreparationLeavesNothing) {
  TempDir t;
  make_clip(t / "c.webm", "-c:v libvpx-vp9 -deadline realtime -c:a libopus -shortest", 3.0);
  for (const auto& [name, value] : isolated_env(t.path)) ::setenv(name.c_str(), value.c_str(), 1);
  CancelToken cancel;
  auto r = wait_task(prepare_preview_file(
      (t / "c.webm").string(), Channel(std::make_shared<CancelAtFirstProgress>(cancel), 1), &cancel));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display_app_error(r.error()), "Cancelled");
  // Neither the proxy nor its partial file: the cancelled run removed what it wrote.
  EXPECT_TRUE(fs::is_empty(t / "cache" / "com.quillet.desktop" / "previews"));
}

namespace {

// Calls the host until `channel` has had a message: the host reads its replies and messages
// only while it is called.
void wait_for_message(HostClient& host, std::uint64_t channel) {
  for (int i = 0; i < 1000 && host.messages(channel).empty(); ++i) {
    host.call("preview_cache_size");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(host.messages(channel).empty()) << "no progress came";
}

}  // namespace

// The page leaves a long conversion, or the cache is cleared under it: its ffmpeg is ended
// at once and neither the proxy nor the partial file stays. A proxy made before goes with the
// clearing.
TEST(Preview, ACancelByRunOrAClearedCacheEndsTheConversion) {
  TempDir t;
  make_clip(t / "long.avi", "-c:v mpeg4 -c:a mp3 -shortest");
  fs::path previews = t / "cache" / "com.quillet.desktop" / "previews";
  HostDir d;
  d.link_tool("ffprobe");
  // Writes its partial file and a first progress line, then converts for a minute.
  d.fake_tool("ffmpeg",
              "for last; do :; done; echo x > \"${last#file:}\"; echo out_time_us=100000; exec sleep 60");
  struct Case {
    const char* name;
    const char* cmd;
    json::Value args;
  } cases[] = {
      {"by its run", "cancel_run", json::Object{{"runId", "page-7"}}},
      {"by clearing the cache", "clear_preview_cache", json::Object{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(t / "cache");
    fs::create_directories(previews);
    write_file(previews / "0123456789abcdef.mp4", "an earlier proxy");
    HostClient host(isolated_env(t.path), d.host().string());
    json::Object args = preview_args(t / "long.avi", 1);
    args.emplace_back("runId", "page-7");
    int prepare = host.send("prepare_preview", args);
    wait_for_message(host, 1);
    ASSERT_EQ(children_of(host.pid()).size(), 1u);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(host.call(c.cmd, c.args).value.is_null());
    EXPECT_EQ(host.wait(prepare).error(), "Cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    EXPECT_EQ(children_of(host.pid()), std::vector<pid_t>{});
    if (std::string(c.cmd) == "cancel_run") {
      EXPECT_EQ(folder_names(previews), std::vector<std::string>{"0123456789abcdef.mp4"});
    } else {
      EXPECT_EQ(folder_names(previews), std::vector<std::string>{});
    }
  }
}

namespace {

// Clears the cache at a preparation's first "preparing" message, while ffmpeg writes.
struct ClearAtFirstProgress : ChannelSink {
  fs::path cache;
  Status cleared;
  bool done = false;
  explicit ClearAtFirstProgress(fs::path c) : cache(std::move(c)) {}
  void send(std::uint64_t, std::string message) override {
    if (done || message.find("\"preparing\"") == std::string::npos) return;
    done = true;
    // The channel sends from a worker, which may not touch the disk: the clearing runs where
    // the command would, off the workers, while the preparation waits on its progress.
    std::thread([&] { cleared = remove_preview_files(cache); }).join();
  }
};

}  // namespace

// A clearing that a preparation was not cancelled for (one that began after it had cancelled
// the others) leaves that preparation's partial file to it: the proxy is made all the same.
TEST(Preview, ClearingTheCacheLeavesARunningPreparationItsPartialFile) {
  TempDir t;
  make_clip(t / "c.webm", "-c:v libvpx-vp9 -deadline realtime -c:a libopus -shortest", 3.0);
  for (const auto& [name, value] : isolated_env(t.path)) ::setenv(name.c_str(), value.c_str(), 1);
  fs::path cache = t / "cache" / "com.quillet.desktop";
  fs::create_directories(cache / "previews");
  write_file(cache / "previews" / "0123456789abcdef.mp4", "an earlier proxy");
  auto sink = std::make_shared<ClearAtFirstProgress>(cache);
  auto r = wait_task(prepare_preview_file((t / "c.webm").string(), Channel(sink, 1)));
  ASSERT_TRUE(sink->done);
  EXPECT_TRUE(sink->cleared);
  ASSERT_TRUE(r.ok()) << display_app_error(r.error());
  EXPECT_EQ(folder_names(cache / "previews"),
            std::vector<std::string>{fs::path(r->path).filename().string()});
}
