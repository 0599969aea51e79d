#include <gtest/gtest.h>

#include <future>
#include <random>

#include "capture_sink.hpp"
#include "host_client.hpp"
#include "http_test_server.hpp"
#include "models/download.hpp"
#include "models/files.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

TEST(Download, DigestAndStatusTexts) {
  TempDir dir;
  write_file(dir / "abc", "abc");
  EXPECT_EQ(*sha256_file(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  write_file(dir / "empty", "");
  EXPECT_EQ(*sha256_file(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file(dir / "missing").error(), AppError::io("No such file or directory (os error 2)"));
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(416), "416 Range Not Satisfiable");
  EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
  EXPECT_EQ(status_with_reason(299), "299 <unknown status code>");
}

namespace {

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// A catalogue row of our own, so that a download can succeed against the test server.
struct Fixture {
  TempDir dir;
  AppState state;
  std::string content;
  std::string digest;
  ModelInfo row;

  explicit Fixture(std::size_t size) : content(random_bytes(size, 11)) {
    write_file(dir / "reference", content);
    digest = *sha256_file(dir / "reference");
    row = {"test", "Test", "A model for tests.", "ggml-test.bin", digest, content.size(), false};
  }
  fs::path final_path() { return model_file_path(dir.path, row); }
  fs::path partial() { return partial_model_path(dir.path, row); }
  Status fetch(const std::string& base_url, const Channel& ch) {
    return block_on_value(fetch_model(state, row, dir.path, base_url, ch));
  }
  bool registry_empty() {
    std::lock_guard lk(state.downloads_mutex);
    return state.downloads.empty();
  }
};

std::vector<std::uint64_t> received(const CaptureSink& sink) {
  std::vector<std::uint64_t> out;
  for (const auto& v : sink.values())
    if (kind_of(v) == "progress") out.push_back(v.get("received")->as_number()->u);
  return out;
}

}  // namespace

TEST(Download, FreshDownloadReportsEvery2MiBAndLandsAfterTheDigest) {
  Fixture f(5 * 1024 * 1024 + 123);
  HttpTestServer server(serve_content(f.content));
  auto [sink, ch] = capture_channel();
  auto st = f.fetch(server.base_url(), ch);
  ASSERT_TRUE(st.ok()) << display_app_error(st.error());
  EXPECT_EQ(read_file(f.final_path()), f.content);
  EXPECT_FALSE(fs::exists(f.partial()));
  EXPECT_TRUE(f.registry_empty());

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/owner/whisper.cpp/resolve/main/ggml-test.bin");
  EXPECT_EQ(reqs[0].header("range"), "");
  EXPECT_EQ(reqs[0].header("accept"), "*/*");
  EXPECT_EQ(reqs[0].header("user-agent"), "");

  auto msgs = sink->values();
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(json::to_string(msgs.front()),
            "{\"kind\":\"progress\",\"received\":0,\"total\":" + std::to_string(f.content.size()) + "}");
  EXPECT_EQ(json::to_string(msgs.back()), "{\"kind\":\"done\"}");
  auto got = received(*sink);
  EXPECT_EQ(got.back(), f.content.size());
  // Periodic messages come at least 2 MiB apart; the first and the last are extra.
  ASSERT_GE(got.size(), 4u);
  for (std::size_t i = 1; i + 1 < got.size(); ++i) EXPECT_GE(got[i] - got[i - 1], DOWNLOAD_PROGRESS_STEP);
  EXPECT_LE(got.size(), 5u);

  // Already in place: "done" alone, no request.
  auto [sink2, ch2] = capture_channel();
  ASSERT_TRUE(f.fetch(server.base_url(), ch2).ok());
  EXPECT_EQ(sink2->messages(), (std::vector<std::string>{"{\"kind\":\"done\"}"}));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Download, PartialFilesResumeOrRestart) {
  struct Case {
    const char* name;
    std::size_t partial_size;  // bytes of a correct prefix (or junk when larger than the file)
    bool honour_range;
    const char* want_range;
    std::uint64_t first_received;
  };
  const std::size_t size = 300000;
  std::vector<Case> cases = {
      {"resumed with 206", 100000, true, "bytes=100000-", 100000},
      {"200 to a range starts afresh", 100000, false, "bytes=100000-", 0},
      {"larger than the size is removed", size + 10, true, "", 0},
      {"exactly the size asks for the rest", size, false, "bytes=300000-", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(size);
    fs::create_directories(models_dir(f.dir.path));
    write_file(f.partial(), c.partial_size > size ? random_bytes(c.partial_size, 3) : f.content.substr(0, c.partial_size));
    HttpTestServer server(serve_content(f.content, c.honour_range));
    auto [sink, ch] = capture_channel();
    auto st = f.fetch(server.base_url(), ch);
    ASSERT_TRUE(st.ok()) << display_app_error(st.error());
    EXPECT_EQ(read_file(f.final_path()), f.content);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("range"), c.want_range);
    EXPECT_EQ(received(*sink).front(), c.first_received);
  }
}

TEST(Download, FailuresKeepOrRemoveThePartialAsDocumented) {
  const std::size_t size = 200000;
  {
    SCOPED_TRACE("body cut off: bytes kept, next call resumes");
    Fixture f(size);
    HttpTestServer cut([&](const HttpRequest&, int fd) {
      HttpTestServer::send_all(fd, HttpTestServer::head(200, "OK", size) + f.content.substr(0, 50000));
    });
    auto [sink, ch] = capture_channel();
    auto st = f.fetch(cut.base_url(), ch);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(display_app_error(st.error()).rfind("The download was interrupted: ", 0), 0u) << display_app_error(st.error());
    EXPECT_EQ(read_file(f.partial()), f.content.substr(0, 50000));
    EXPECT_TRUE(f.registry_empty());
    HttpTestServer good(serve_content(f.content));
    ASSERT_TRUE(f.fetch(good.base_url(), ch).ok());
    EXPECT_EQ(good.requests()[0].header("range"), "bytes=50000-");
    EXPECT_EQ(read_file(f.final_path()), f.content);
  }
  {
    SCOPED_TRACE("wrong digest: partial removed");
    Fixture f(size);
    std::string wrong = random_bytes(size, 99);
    HttpTestServer server(serve_content(wrong));
    auto [sink, ch] = capture_channel();
    auto st = f.fetch(server.base_url(), ch);
    EXPECT_EQ(display_app_error(st.error()), "The downloaded Test model failed its integrity check. Please try again.");
    EXPECT_FALSE(fs::exists(f.partial()));
    EXPECT_FALSE(fs::exists(f.final_path()));
  }
  {
    SCOPED_TRACE("more bytes than the size: received passes total, digest fails");
    Fixture f(size);
    std::string longer = f.content + "extra bytes";
    HttpTestServer server(serve_content(longer));
    auto [sink, ch] = capture_channel();
    auto st = f.fetch(server.base_url(), ch);
    EXPECT_EQ(display_app_error(st.error()), "The downloaded Test model failed its integrity check. Please try again.");
    EXPECT_EQ(received(*sink).back(), longer.size());
  }
  {
    SCOPED_TRACE("404 with its reason phrase: partial untouched");
    Fixture f(size);
    fs::create_directories(models_dir(f.dir.path));
    write_file(f.partial(), "12345");
    HttpTestServer server([](const HttpRequest&, int fd) {
      HttpTestServer::send_all(fd, HttpTestServer::head(404, "Nope", 9) + "not here!");
    });
    auto [sink, ch] = capture_channel();
    auto st = f.fetch(server.base_url(), ch);
    EXPECT_EQ(display_app_error(st.error()), "The model server returned 404 Not Found for ggml-test.bin");
    EXPECT_EQ(read_file(f.partial()), "12345");
    EXPECT_TRUE(sink->messages().empty());
    EXPECT_TRUE(f.registry_empty());
  }
  {
    SCOPED_TRACE("nobody listening");
    Fixture f(size);
    int port;
    { HttpTestServer gone(serve_content(f.content)); port = std::stoi(gone.base_url().substr(17)); }
    auto [sink, ch] = capture_channel();
    auto st = f.fetch("http://127.0.0.1:" + std::to_string(port), ch);
    EXPECT_EQ(display_app_error(st.error()).rfind("Could not reach the model server: ", 0), 0u) << display_app_error(st.error());
    EXPECT_TRUE(f.registry_empty());
  }
}

TEST(Download, CancelTakesEffectAtTheNextPieceAndKeepsTheBytes) {
  const std::size_t size = 400000;
  Fixture f(size);
  std::promise<void> cancelled;
  auto gate = cancelled.get_future().share();
  HttpTestServer server([&](const HttpRequest&, int fd) {
    HttpTestServer::send_all(fd, HttpTestServer::head(200, "OK", size) + f.content.substr(0, 100000));
    gate.wait();
    HttpTestServer::send_all(fd, f.content.substr(100000));
  });
  auto [sink, ch] = capture_channel();
  auto result = std::async(std::launch::async, [&, ch = ch] { return f.fetch(server.base_url(), ch); });
  // Wait until the first piece is written, then cancel as the command does.
  for (int i = 0; i < 1000 && reported_size(f.partial()) < 100000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard lk(f.state.downloads_mutex);
    ASSERT_EQ(f.state.downloads.count("test"), 1u);
    f.state.downloads["test"]->store(true);
  }
  cancelled.set_value();
  auto st = result.get();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(display_app_error(st.error()), "Cancelled");
  EXPECT_EQ(read_file(f.partial()), f.content.substr(0, 100000));
  EXPECT_TRUE(f.registry_empty());
}

TEST(DownloadCommands, ThroughTheHost) {
  TempDir home;
  std::string tiny_bytes = "certainly not the tiny model";
  HttpTestServer server(serve_content(tiny_bytes));
  HostClient host({{"HOME", home.path.string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"QUILLET_MODEL_BASE_URL", server.base_url()}});
  fs::path models = home / "data/com.quillet.desktop/models";

  auto r = host.call("download_model", json::Object{{"id", "Base"}, {"onEvent", "__CHANNEL__:5"}});
  EXPECT_EQ(r.error(), "Unknown model 'Base'");
  EXPECT_TRUE(host.messages(5).empty());

  r = host.call("download_model", json::Object{{"id", "tiny"}, {"onEvent", "__CHANNEL__:6"}});
  EXPECT_EQ(r.error(), "The downloaded Tiny model failed its integrity check. Please try again.");
  EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin.partial"));
  auto msgs = host.messages(6);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(json::to_string(msgs.front()), "{\"kind\":\"progress\",\"received\":0,\"total\":77691713}");
  EXPECT_EQ(server.requests().back().target, "/owner/whisper.cpp/resolve/main/ggml-tiny.bin");

  for (const char* id : {"tiny", "nothing"}) {
    r = host.call("cancel_model_download", json::Object{{"id", id}});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
  }
  r = host.call("download_model", json::Object{{"id", "tiny"}});
  EXPECT_EQ(r.error(), "command download_model missing required key onEvent");
}
