/*
 * Tests model downloading through fetch_model and the download_model and cancel_model_download
 * commands, against local HTTP servers whose handlers each test writes. A Fixture holds a
 * temporary folder, random content, and a catalogue row whose digest and size match that content,
 * so a download of those bytes can land. Its fetch blocks on fetch_model with the fixture's cancel
 * token and a capture channel that records messages. The tests cover progress spacing and resuming
 * or restarting from a partial file. They also cover which failures keep or remove that file,
 * cancels at piece boundaries and while stalled, redirects, locking against a second download,
 * links, and cancels during the digest check.
 */
#include "models/download.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

#include "capture_sink.hpp"
#include "host_client.hpp"
#include "http_test_server.hpp"
#include "media_fixtures.hpp"
#include "models/files.hpp"
#include "test_model.hpp"
#include "whisper/transcribe.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

// sha256_file returns lowercase hex, and a missing file gives an io error carrying the OS text.
// status_with_reason adds the standard reason phrase, or a placeholder for codes it does not know,
// such as 299.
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

// Deterministic bytes: the same seed always gives the same content, and each byte is the low eight
// bits of one generator output.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// A catalogue row of our own, so that a download can succeed against the test server.
struct Fixture {
  TempDir dir;
  std::string content;
  std::string digest;
  ModelInfo row;

  // The digest is computed from the content written to disk, so the row accepts exactly those
  // bytes. The fixed seed 11 keeps the content the same across runs.
  explicit Fixture(std::size_t size) : content(random_bytes(size, 11)) {
    write_file(dir / "reference", content);
    digest = *sha256_file(dir / "reference");
    row = {"test", "Test", "A model for tests.", "ggml-test.bin", digest, content.size(), false};
  }
  fs::path final_path() { return model_file_path(dir.path, row); }
  fs::path partial() { return partial_model_path(dir.path, row); }
  // The download's handle, as the dispatcher would give it.
  CancelToken cancel;
  // Uses the fixture's own token unless another is passed, which lets a test give a second
  // download a handle of its own.
  Status fetch(const std::string& base_url, const Channel& ch, const CancelToken* with = nullptr) {
    return block_on_value(fetch_model(with ? *with : cancel, row, dir.path, base_url, ch));
  }
};

// Only progress messages count. Their received values are read as unsigned numbers, in the order
// the messages were sent.
std::vector<std::uint64_t> received(const CaptureSink& sink) {
  std::vector<std::uint64_t> out;
  for (const auto& v : sink.values())
    if (kind_of(v) == "progress") out.push_back(v.get("received")->as_number()->u);
  return out;
}

}  // namespace

TEST(Download, FreshDownloadReportsEvery2MiBAndLandsAfterTheDigest) {
  // 5 MiB plus 123 bytes with a 2 MiB step gives progress at 0, at periodic points at least 2 MiB
  // apart, and at the full size. That is why four or five progress messages are allowed.
  Fixture f(5 * 1024 * 1024 + 123);
  HttpTestServer server(serve_content(f.content));
  auto [sink, ch] = capture_channel();
  auto st = f.fetch(server.base_url(), ch);
  ASSERT_TRUE(st.ok()) << display_app_error(st.error());
  EXPECT_EQ(read_file(f.final_path()), f.content);
  EXPECT_FALSE(fs::exists(f.partial()));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  // The base URL is the server root, so fetch_model adds this path and the row's file name itself.
  EXPECT_EQ(reqs[0].target, "/owner/whisper.cpp/resolve/main/ggml-test.bin");
  // No partial file exists yet, so no Range is asked for, and no User-Agent value is expected
  // either.
  EXPECT_EQ(reqs[0].header("range"), "");
  EXPECT_EQ(reqs[0].header("accept"), "*/*");
  EXPECT_EQ(reqs[0].header("user-agent"), "");

  auto msgs = sink->values();
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(json::to_string(msgs.front()),
            "{\"kind\":\"progress\",\"received\":0,\"total\":" + std::to_string(f.content.size()) + "}");
  EXPECT_EQ(json::to_string(msgs.back()), "{\"kind\":\"done\"}");
  auto got = received(*sink);
  // The last progress message reports every byte, and done comes after it.
  EXPECT_EQ(got.back(), f.content.size());
  // Periodic messages come at least 2 MiB apart; the first and the last are extra.
  ASSERT_GE(got.size(), 4u);
  for (std::size_t i = 1; i + 1 < got.size(); ++i) EXPECT_GE(got[i] - got[i - 1], DOWNLOAD_PROGRESS_STEP);
  EXPECT_LE(got.size(), 5u);

  // Already in place: "done" alone, no request.
  auto [sink2, ch2] = capture_channel();
  // The final file is already in place, so the second fetch makes no request and sends only done.
  ASSERT_TRUE(f.fetch(server.base_url(), ch2).ok());
  EXPECT_EQ(sink2->messages(), (std::vector<std::string>{"{\"kind\":\"done\"}"}));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Download, PartialFilesResumeOrRestart) {
  struct Case {
    const char* name;
    std::size_t partial_size;  // bytes of a correct prefix (or junk when larger than the file)
    bool honour_range;
    const char* want_range;  // none: nothing is asked of the host
    std::uint64_t first_received;
  };
  const std::size_t size = 300000;
  // In the second case the server ignores Range and answers 200, so the download writes from zero
  // although a range was asked. A partial longer than the file is deleted first, and its request
  // carries no Range. A partial of exactly the size is only hashed.
  std::vector<Case> cases = {
      {"resumed with 206", 100000, true, "bytes=100000-", 100000},
      {"200 to a range starts afresh", 100000, false, "bytes=100000-", 0},
      {"larger than the size is removed", size + 10, true, "", 0},
      // A host answers a range past the end with 416: the whole file is only checked.
      {"exactly the size is checked without a request", size, false, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(size);
    fs::create_directories(models_dir(f.dir.path));
    // A larger partial is filled with unrelated bytes, a smaller one with a correct prefix of the
    // content.
    write_file(f.partial(),
               c.partial_size > size ? random_bytes(c.partial_size, 3) : f.content.substr(0, c.partial_size));
    HttpTestServer server(serve_content(f.content, c.honour_range));
    auto [sink, ch] = capture_channel();
    auto st = f.fetch(server.base_url(), ch);
    ASSERT_TRUE(st.ok()) << display_app_error(st.error());
    EXPECT_EQ(read_file(f.final_path()), f.content);
    // A null want_range means the partial was already complete, so the server must have seen
    // nothing.
    if (!c.want_range) {
      EXPECT_TRUE(server.requests().empty());
      continue;
    }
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
    // The header promises 200000 bytes, but only 50000 follow before the handler returns. The
    // transfer therefore ends early, and the bytes received so far stay in the partial.
    HttpTestServer cut([&](const HttpRequest&, int fd) {
      HttpTestServer::send_all(fd, HttpTestServer::head(200, "OK", size) + f.content.substr(0, 50000));
    });
    auto [sink, ch] = capture_channel();
    auto st = f.fetch(cut.base_url(), ch);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(display_app_error(st.error()).rfind("The download was interrupted: ", 0), 0u)
        << display_app_error(st.error());
    EXPECT_EQ(read_file(f.partial()), f.content.substr(0, 50000));
    HttpTestServer good(serve_content(f.content));
    ASSERT_TRUE(f.fetch(good.base_url(), ch).ok());
    // The retry resumes after the 50000 bytes that were kept.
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
    EXPECT_EQ(display_app_error(st.error()),
              "The downloaded Test model failed its integrity check. Please try again.");
    EXPECT_FALSE(fs::exists(f.partial()));
    EXPECT_FALSE(fs::exists(f.final_path()));
  }
  {
    SCOPED_TRACE("more bytes than the size: stopped at the size, partial removed");
    Fixture f(size);
    std::string longer = f.content + "extra bytes";
    // The server sends the content plus extra bytes. Reading stops at the row's size, no progress
    // exceeds 200000, and the partial is removed.
    HttpTestServer server(serve_content(longer));
    auto [sink, ch] = capture_channel();
    auto st = f.fetch(server.base_url(), ch);
    EXPECT_EQ(display_app_error(st.error()),
              "The model server sent more than the 200000 bytes of ggml-test.bin");
    for (auto r : received(*sink)) EXPECT_LE(r, size);
    EXPECT_FALSE(fs::exists(f.partial()));
    EXPECT_FALSE(fs::exists(f.final_path()));
  }
  {
    SCOPED_TRACE("a host that never stops: stopped at the size, partial removed");
    Fixture f(size);
    HttpTestServer endless([&](const HttpRequest&, int fd) {
      // No Content-Length is sent, so only the row's size can stop the read.
      HttpTestServer::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      std::string block(65536, 'x');
      for (int i = 0; i < 1000; ++i) HttpTestServer::send_all(fd, block);  // 64 MB, ends when refused
    });
    auto [sink, ch] = capture_channel();
    auto st = f.fetch(endless.base_url(), ch);
    EXPECT_EQ(display_app_error(st.error()),
              "The model server sent more than the 200000 bytes of ggml-test.bin");
    EXPECT_FALSE(fs::exists(f.partial()));
  }
  {
    SCOPED_TRACE("404 with its reason phrase: partial untouched");
    Fixture f(size);
    fs::create_directories(models_dir(f.dir.path));
    write_file(f.partial(), "12345");
    HttpTestServer server([](const HttpRequest&, int fd) {
      // The error uses the standard reason phrase from status_with_reason, not the Nope that was
      // sent. No progress is sent, and the existing partial stays as it was.
      HttpTestServer::send_all(fd, HttpTestServer::head(404, "Nope", 9) + "not here!");
    });
    auto [sink, ch] = capture_channel();
    auto st = f.fetch(server.base_url(), ch);
    EXPECT_EQ(display_app_error(st.error()), "The model server returned 404 Not Found for ggml-test.bin");
    EXPECT_EQ(read_file(f.partial()), "12345");
    EXPECT_TRUE(sink->messages().empty());
  }
  {
    SCOPED_TRACE("nobody listening");
    Fixture f(size);
    int port;
    {
      HttpTestServer gone(serve_content(f.content));
      port = std::stoi(gone.base_url().substr(17));
    }
    auto [sink, ch] = capture_channel();
    auto st = f.fetch("http://127.0.0.1:" + std::to_string(port), ch);
    EXPECT_EQ(display_app_error(st.error()).rfind("Could not reach the model server: ", 0), 0u)
        << display_app_error(st.error());
  }
}

TEST(Download, CancelTakesEffectAtTheNextPieceAndKeepsTheBytes) {
  const std::size_t size = 400000;
  Fixture f(size);
  std::promise<void> cancelled;
  auto gate = cancelled.get_future().share();
  // The handler sends the first 100000 bytes, then waits on gate until the test has cancelled.
  // This puts the cancel in place before the next piece arrives.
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
  // The token is cancelled before the gate opens. The next piece then makes the download stop with
  // Cancelled, leaving only the first 100000 bytes in the partial.
  f.cancel.cancel();
  cancelled.set_value();
  auto st = result.get();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(display_app_error(st.error()), "Cancelled");
  EXPECT_EQ(read_file(f.partial()), f.content.substr(0, 100000));
}

TEST(DownloadCommands, ThroughTheHost) {
  TempDir home;
  std::string tiny_bytes = "certainly not the tiny model";
  // The server serves a short body that is not the tiny model, so downloads through the host fail
  // the digest check. QUILLET_MODEL_BASE_URL points the host at this server.
  HttpTestServer server(serve_content(tiny_bytes));
  HostClient host({{"HOME", home.path.string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"QUILLET_MODEL_BASE_URL", server.base_url()}});
  fs::path models = home / "data/com.quillet.desktop/models";

  // Model ids are matched exactly, so Base is unknown and nothing is sent on channel 5.
  auto r = host.call("download_model", json::Object{{"id", "Base"}, {"onEvent", "__CHANNEL__:5"}});
  EXPECT_EQ(r.error(), "Unknown model 'Base'");
  EXPECT_TRUE(host.messages(5).empty());

  r = host.call("download_model", json::Object{{"id", "tiny"}, {"onEvent", "__CHANNEL__:6"}});
  EXPECT_EQ(r.error(), "The downloaded Tiny model failed its integrity check. Please try again.");
  EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin.partial"));
  auto msgs = host.messages(6);
  ASSERT_FALSE(msgs.empty());
  // The total comes from the catalogue row for tiny, not from the length of the server's short
  // body.
  EXPECT_EQ(json::to_string(msgs.front()), "{\"kind\":\"progress\",\"received\":0,\"total\":77691713}");
  EXPECT_EQ(server.requests().back().target, "/owner/whisper.cpp/resolve/main/ggml-tiny.bin");

  // Cancelling a model that is not downloading, or an id that is not a model at all, still answers
  // null.
  for (const char* id : {"tiny", "nothing"}) {
    r = host.call("cancel_model_download", json::Object{{"id", id}});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
  }
  r = host.call("download_model", json::Object{{"id", "tiny"}});
  // download_model requires onEvent even when id is valid.
  EXPECT_EQ(r.error(), "command download_model missing required key onEvent");
}

TEST(Download, RedirectsAreFollowedOverHttpOnly) {
  const std::size_t size = 100000;
  struct Case {
    const char* name;
    std::string start;  // first path asked for
    bool lands;
    const char* error_has;  // in the failure text when it does not land
  };
  // /model serves the file; /hop/N sends on to /hop/N-1 (relative), /hop/0 to /model
  // (absolute); /loop names itself; /file leaves for file://.
  std::vector<Case> cases = {
      {"another path on the same server", "/moved", true, ""},
      {"three hops, relative and absolute", "/hop/3", true, ""},
      {"a loop", "/loop", false, "Maximum (10) redirects followed"},
      {"to a local file", "/file", false, "http or https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(size);
    TempDir outside;
    write_file(outside / "ggml-test.bin", f.content);  // what a file:// redirect would reach
    std::string origin;
    HttpTestServer server([&](const HttpRequest& req, int fd) {
      // Each redirect has an empty body and a Location header. 301 and 302 carry their own reason
      // phrases.
      auto redirect = [&](int code, const std::string& to) {
        HttpTestServer::send_all(fd, HttpTestServer::head(code, code == 301 ? "Moved Permanently" : "Found",
                                                          0, "Location: " + to + "\r\n"));
      };
      const std::string& t = req.target;
      // fetch_model appends /ggml-test.bin to the start path, so /moved arrives here as
      // /moved/ggml-test.bin.
      if (t == "/moved/ggml-test.bin") return redirect(301, "/elsewhere/model.bin");
      if (t == "/elsewhere/model.bin" || t == "/model") {
        HttpTestServer::send_all(fd, HttpTestServer::head(200, "OK", f.content.size()) + f.content);
        return;
      }
      if (t.rfind("/hop/", 0) == 0) {
        // stoi reads only the leading digits. /hop/3/ggml-test.bin gives 3 and redirects to
        // /hop/2/x, then /hop/1/x, then /hop/0/x, which sends an absolute URL to /model.
        int n = std::stoi(t.substr(5));
        return n == 0 ? redirect(302, origin + "/model")
                      : redirect(302, "/hop/" + std::to_string(n - 1) + "/x");
      }
      if (t == "/loop/ggml-test.bin") return redirect(302, "/loop/ggml-test.bin");
      if (t == "/file/ggml-test.bin") return redirect(302, "file://" + (outside / "ggml-test.bin").string());
      HttpTestServer::send_all(fd, HttpTestServer::head(404, "Not Found", 0));
    });
    // origin is set once the server exists. The handler reads it by reference and is called only
    // after the fetch starts.
    origin = server.origin();
    auto [sink, ch] = capture_channel();
    auto st = f.fetch(origin + c.start, ch);
    if (c.lands) {
      ASSERT_TRUE(st.ok()) << display_app_error(st.error());
      EXPECT_EQ(read_file(f.final_path()), f.content);
    } else {
      ASSERT_FALSE(st.ok());
      std::string text = display_app_error(st.error());
      EXPECT_EQ(text.rfind("Could not reach the model server: ", 0), 0u) << text;
      EXPECT_NE(text.find(c.error_has), std::string::npos) << text;
      EXPECT_FALSE(fs::exists(f.final_path()));
      // A refused redirect leaves no final file and a partial that reports zero bytes.
      EXPECT_EQ(reported_size(f.partial()), 0u);
    }
  }
}

TEST(Download, AStalledHostIsCancelledWhileNothingArrives) {
  const std::size_t size = 300000;
  Fixture f(size);
  // The test waits until the partial holds 10 bytes, then cancels while no more bytes are
  // arriving.
  StalledHost host(f.content, 10);
  auto [sink, ch] = capture_channel();
  auto result = std::async(std::launch::async, [&, ch = ch] { return f.fetch(host.server.base_url(), ch); });
  for (int i = 0; i < 1000 && reported_size(f.partial()) < 10; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(reported_size(f.partial()), 10u);
  f.cancel.cancel();
  // The host sends nothing more: only the idle check can notice the cancel.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto st = result.get();
  EXPECT_EQ(display_app_error(st.error()), "Cancelled");
  // The 10 bytes received before the stall are kept in the partial.
  EXPECT_EQ(read_file(f.partial()), f.content.substr(0, 10));
}

TEST(Download, StalledDownloadsLeaveTheSharedPoolToTranscriptions) {
  // As many stalled downloads as the shared pool has threads, and never fewer than eight.
  const std::size_t count = std::max(8u, std::thread::hardware_concurrency());
  const std::size_t size = 1000;
  TempDir dir;
  std::vector<CancelToken> cancels(count);
  std::string content = random_bytes(size, 5);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("stall" + std::to_string(i));
  std::vector<ModelInfo> rows;
  for (const auto& n : names) rows.push_back({n, n, "", n, std::string_view(), size, false});
  std::vector<std::unique_ptr<StalledHost>> hosts;
  std::vector<std::future<Status>> downloads;
  for (std::size_t i = 0; i < count; ++i) {
    hosts.push_back(std::make_unique<StalledHost>(content, 10));
    auto [sink, ch] = capture_channel();
    // The URL is read here: the download thread must not index `hosts` while it grows.
    downloads.push_back(
        std::async(std::launch::async, [&, i, ch = ch, url = hosts.back()->server.base_url()] {
          return block_on_value(fetch_model(cancels[i], rows[i], dir.path, url, ch));
        }));
  }
  // Waits for every partial to reach 10 bytes, so each download is stalled before the
  // transcription starts.
  for (std::size_t i = 0; i < count; ++i)
    for (int k = 0; k < 2000 && reported_size(partial_model_path(dir.path, rows[i])) < 10; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));

  fs::path model = dir / "model.bin";
  write_test_model(model);
  fs::path clip = dir / "clip.wav";
  // A two-second 440 Hz tone sampled at 16 kHz, made by make_media.
  make_media(clip, {"-f", "lavfi", "-i", "sine=f=440:d=2:r=16000"});
  auto engine = std::make_shared<WhisperEngine>();
  auto [tsink, tch] = capture_channel();
  TranscribeRequest req{clip.string(), "tiny", std::nullopt, false, tch};
  auto transcription = std::async(std::launch::async, [&]() -> Result<std::vector<Word>> {
    auto decode = start_decode(clip.string());
    if (!decode) return std::move(decode).error();
    return block_on_value(transcribe_audio(engine, req, model, 2.0, std::move(*decode)));
  });
  bool finished = transcription.wait_for(std::chrono::seconds(240)) == std::future_status::ready;
  EXPECT_TRUE(finished) << "the transcription waited behind the stalled downloads";

  // Every download is cancelled afterwards and must end with Cancelled within 10 seconds. Only
  // after that are the hosts released.
  for (auto& c : cancels) c.cancel();
  for (auto& d : downloads) {
    ASSERT_EQ(d.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(display_app_error(d.get().error()), "Cancelled");
  }
  for (auto& h : hosts) h->release();
  // get is called only when the future is ready, since otherwise it would block.
  if (finished) {
    auto words = transcription.get();
    EXPECT_TRUE(words.ok()) << display_app_error(words.error());
  }
}

TEST(Download, ASecondDownloadOfTheSameModelTouchesNothing) {
  const std::size_t size = 300000;
  {
    // A second fetch of the same model while the first is stalled must fail at once, with no
    // messages and no writes. The first download keeps its own cancel token.
    SCOPED_TRACE("in this process");
    Fixture f(size);
    StalledHost host(f.content, 10);
    auto [sink, ch] = capture_channel();
    auto first = std::async(std::launch::async, [&, ch = ch] { return f.fetch(host.server.base_url(), ch); });
    for (int i = 0; i < 1000 && reported_size(f.partial()) < 10; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    CancelToken second_cancel;
    auto [sink2, ch2] = capture_channel();
    auto second = std::async(std::launch::async,
                             [&, ch2 = ch2] { return f.fetch(host.server.base_url(), ch2, &second_cancel); });
    ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(display_app_error(second.get().error()), "The Test model is already downloading.");
    EXPECT_TRUE(sink2->messages().empty());
    EXPECT_EQ(read_file(f.partial()), f.content.substr(0, 10));
    f.cancel.cancel();  // the first's own handle still reaches it
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(display_app_error(first.get().error()), "Cancelled");
    // The second download never sent a request.
    EXPECT_EQ(host.server.requests().size(), 1u);
  }
  {
    SCOPED_TRACE("in another process, which holds the partial file's lock");
    Fixture f(size);
    fs::create_directories(models_dir(f.dir.path));
    write_file(f.partial(), f.content.substr(0, 1000));
    // flock belongs to the open file: a second open here stands for another process.
    int other = ::open(f.partial().c_str(), O_RDWR);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    HttpTestServer server(serve_content(f.content));
    auto [sink, ch] = capture_channel();
    auto st = f.fetch(server.base_url(), ch);
    EXPECT_EQ(display_app_error(st.error()), "The Test model is already downloading.");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(read_file(f.partial()), f.content.substr(0, 1000));
    ::close(other);
    ASSERT_TRUE(f.fetch(server.base_url(), ch).ok());  // the lock gone, it resumes
    // The download resumes after the 1000 bytes written before the lock was taken.
    EXPECT_EQ(server.requests()[0].header("range"), "bytes=1000-");
  }
}

TEST(Download, APartialAnswerForAnotherOffsetStartsAgainFromZero) {
  const std::size_t size = 300000;
  struct Case {
    const char* name;
    std::string content_range;  // of the 206 answer to "bytes=100000-"; empty: none
    std::size_t body_from;
  };
  // The partial holds 100000 bytes, so the first request asks for bytes=100000-. A 206 whose
  // Content-Range starts elsewhere, or that has no Content-Range, is not trusted and is followed
  // by a second request.
  std::vector<Case> cases = {
      {"starts before the offset", "bytes 50000-299999/300000", 50000},
      {"starts after the offset", "bytes 150000-299999/300000", 150000},
      {"no Content-Range at all", "", 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(size);
    fs::create_directories(models_dir(f.dir.path));
    write_file(f.partial(), f.content.substr(0, 100000));
    HttpTestServer server([&](const HttpRequest& req, int fd) {
      // A request without Range gets the whole file with 200, so the restart from zero can land.
      if (req.header("range").empty()) {
        HttpTestServer::send_all(fd, HttpTestServer::head(200, "OK", f.content.size()) + f.content);
        return;
      }
      std::string body = f.content.substr(c.body_from);
      std::string extra = c.content_range.empty() ? "" : "Content-Range: " + c.content_range + "\r\n";
      HttpTestServer::send_all(fd, HttpTestServer::head(206, "Partial Content", body.size(), extra) + body);
    });
    auto [sink, ch] = capture_channel();
    auto st = f.fetch(server.base_url(), ch);
    ASSERT_TRUE(st.ok()) << display_app_error(st.error());
    EXPECT_EQ(read_file(f.final_path()), f.content);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("range"), "bytes=100000-");
    EXPECT_EQ(reqs[1].header("range"), "");
    // The first progress reports 0 because the download started again.
    EXPECT_EQ(received(*sink).front(), 0u);
  }
}

TEST(Download, APartialFileThatIsALinkIsNotFollowed) {
  // The partial path is a link to a file outside the models folder. The download must fail with
  // error 40 before any request and leave the target's text unchanged.
  Fixture f(100000);
  TempDir outside;
  write_file(outside / "precious.txt", "keep me");
  fs::create_directories(models_dir(f.dir.path));
  fs::create_symlink(outside / "precious.txt", f.partial());
  HttpTestServer server(serve_content(f.content, false));
  auto [sink, ch] = capture_channel();
  auto st = f.fetch(server.base_url(), ch);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(display_app_error(st.error()), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(outside / "precious.txt"), "keep me");
  EXPECT_TRUE(server.requests().empty());
}

namespace {

// Cancels a download's handle when its last progress message goes: the transfer is over and
// its digest is next.
struct CancelAtLastProgress : ChannelSink {
  CancelToken& cancel;
  std::uint64_t size;
  CancelAtLastProgress(CancelToken& c, std::uint64_t s) : cancel(c), size(s) {}
  // The comma ends the number, so only a received count of exactly size matches. The cancel
  // therefore comes right after the final progress message.
  void send(std::uint64_t, std::string message) override {
    if (message.find("\"received\":" + std::to_string(size) + ",") != std::string::npos) cancel.cancel();
  }
};

}  // namespace

TEST(Download, ACancelWhileTheDigestIsCheckedKeepsTheModelOutOfPlace) {
  const std::size_t size = 300000;
  Fixture f(size);
  HttpTestServer server(serve_content(f.content));
  // The cancel lands while the digest is being checked, so the model is never moved into place.
  auto st = f.fetch(server.base_url(), Channel(std::make_shared<CancelAtLastProgress>(f.cancel, size), 1));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(display_app_error(st.error()), "Cancelled");
  EXPECT_FALSE(fs::exists(f.final_path()));
  // Every byte stays for the next download, which only checks them again.
  EXPECT_EQ(read_file(f.partial()), f.content);
  CancelToken fresh;
  auto [sink, ch] = capture_channel();
  ASSERT_TRUE(f.fetch(server.base_url(), ch, &fresh).ok());
  EXPECT_EQ(read_file(f.final_path()), f.content);
  // The second fetch only rehashed the kept partial: the server still saw just one request.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Two downloads at once through the host, each named by its run: cancelling one stops it
// alone; the other runs to its end (here the digest check, as the host's bytes are not the
// catalogue's).
TEST(DownloadCommands, EachCancelStopsItsOwnDownload) {
  TempDir home;
  // The server answers one request at a time: the other download's request waits behind the
  // stalled one until the test lets that go, after the cancel.
  std::atomic<int> stalled_requests{0}, released{0};
  HttpTestServer server([&](const HttpRequest& req, int fd) {
    std::string body(200000, 'x');
    // tiny requests get half of a 200000-byte body and then hold the connection until released
    // exceeds their own index, for at most 6000 polls of 5 ms. Other models get the whole body of
    // x bytes.
    if (req.target.find("ggml-tiny.bin") != std::string::npos) {
      int mine = stalled_requests++;
      HttpTestServer::send_all(fd, HttpTestServer::head(200, "OK", body.size()) + body.substr(0, 100000));
      for (int i = 0; i < 6000 && released <= mine; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return;
    }
    HttpTestServer::send_all(fd, HttpTestServer::head(200, "OK", body.size()) + body);
  });
  HostClient host({{"HOME", home.path.string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"QUILLET_MODEL_BASE_URL", server.base_url()}});
  fs::path models = home / "data/com.quillet.desktop/models";
  struct Case {
    const char* cancel;  // "run": by its run id; "model": by the model id alone, as before
  };
  // Runs twice: once cancelling by runId t and once by model id alone. Removing the models folder
  // first starts each round with no partial.
  for (const Case& c : {Case{"run"}, Case{"model"}}) {
    SCOPED_TRACE(c.cancel);
    fs::remove_all(models);
    int stalled = host.send("download_model",
                            json::Object{{"id", "tiny"}, {"runId", "t"}, {"onEvent", "__CHANNEL__:41"}});
    // Waits until the tiny partial holds the 100000 bytes sent before the stall.
    for (int i = 0; i < 1000 && !(fs::exists(models / "ggml-tiny.bin.partial") &&
                                  fs::file_size(models / "ggml-tiny.bin.partial") == 100000);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The base download queues behind the stalled tiny request.
    int other = host.send("download_model",
                          json::Object{{"id", "base"}, {"runId", "b"}, {"onEvent", "__CHANNEL__:42"}});
    json::Object cancel{{"id", "tiny"}};
    if (std::string(c.cancel) == "run") cancel.emplace_back("runId", "t");
    ASSERT_TRUE(host.call("cancel_model_download", cancel).ok);
    // The tiny download ends with Cancelled while the server still holds its connection open.
    EXPECT_EQ(host.wait(stalled).error(), "Cancelled");
    // Only now is the tiny request released, which lets the server answer base.
    ++released;
    // Base gets 200000 bytes that are not its catalogue content. It runs all the way to the digest
    // check and fails there instead of being cancelled.
    EXPECT_EQ(host.wait(other).error(),
              "The downloaded Base model failed its integrity check. Please try again.");
    // The cancelled download keeps its 100000 bytes.
    EXPECT_EQ(fs::file_size(models / "ggml-tiny.bin.partial"), 100000u);
  }
}
