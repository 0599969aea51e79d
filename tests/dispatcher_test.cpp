/*
 * Exercises the command dispatcher in two ways: through a HostClient, which sends named commands
 * with JSON arguments to the host and returns the reply or error text, and directly through Args,
 * answer_now, answer_task and Runs. The tests pin exact command-name matching and argument errors
 * that come before any command body runs. They also check that replies stay UTF-8 for paths
 * holding invalid bytes, that body-file ranges are checked, and that exceptions from bodies become
 * per-call errors. Finally, run ids keep caller runs apart from back-end ones, so each cancel
 * reaches only its own runs.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/utf8.hpp"
#include "capture_sink.hpp"
#include "host_client.hpp"

using namespace quillet;
using quillet::testing::HostClient;

// default_model_id, cancel_transcription and sidecars_available need no arguments. Each reply is
// compared as serialized JSON, so the string answer must keep its quotes and cancel_transcription
// must answer JSON null.
TEST(Dispatcher, DispatcherOwnBodiesAnswerThroughTheHost) {
  HostClient host;
  auto r = host.call("default_model_id");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(json::to_string(r.value), "\"base\"");
  r = host.call("cancel_transcription");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  r = host.call("sidecars_available");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(json::to_string(r.value), "true");
}

TEST(Dispatcher, NamesMatchExactly) {
  HostClient host;
  // Each near miss differs from a real name by case, by a trailing space or character, or by a
  // missing letter. The empty name fails as well, and every error repeats the name exactly as it
  // was sent.
  for (std::string name : {"transcribe ", "TRANSCRIBE", "Transcribe", "transcrib", "", "export_push_frame_",
                           "list_model", "suggested_project_pathx"}) {
    auto r = host.call(name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
}

TEST(Dispatcher, ArgumentFailuresComeBeforeAnyBody) {
  quillet::testing::TempDir home;
  // HOME and XDG_DATA_HOME point into a fresh temporary folder, so the final check can tell
  // whether delete_model touched its data folder.
  HostClient host({{"HOME", home.path.string()}, {"XDG_DATA_HOME", (home / "data").string()}});
  struct Case {
    const char* cmd;
    json::Value args;
    const char* error;
  };
  // Three ways for id to be wrong: missing, an integer, and JSON null. Null counts as a wrong type
  // rather than as an absent key.
  const Case cases[] = {
      {"delete_model", json::Object{}, "command delete_model missing required key id"},
      {"delete_model", json::Object{{"id", 7}},
       "invalid args `id` for command `delete_model`: invalid type: integer `7`, expected a string"},
      {"delete_model", json::Object{{"id", nullptr}},
       "invalid args `id` for command `delete_model`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = host.call(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd;
    EXPECT_EQ(r.error(), c.error);
  }
  // No body ran: nothing was created in the data folder.
  EXPECT_FALSE(std::filesystem::exists(home / "data"));
}

TEST(Dispatcher, ArgumentReadersNameTheKeyAndTheCommand) {
  // Args is built directly from the command name and an argument object, so the reader errors name
  // transcribe even though no host is involved.
  Args a{"transcribe",
         json::Object{{"path", "/x.mp4"},
                      {"language", nullptr},
                      {"onEvent", "channel-1"},
                      {"ch", "__CHANNEL__:42"},
                      {"w", -1},
                      {"big", std::uint64_t{4294967296ull}},
                      {"d", 2},
                      {"b", "yes"}},
         {},
         {},
         nullptr};
  EXPECT_EQ(*a.string("path"), "/x.mp4");
  // optional_string gives an empty optional both for JSON null and for a missing key. A present
  // value of another type still fails, as the last check shows.
  EXPECT_FALSE(a.optional_string("language")->has_value());
  EXPECT_FALSE(a.optional_string("absent")->has_value());
  // The channel value carries its id after the __CHANNEL__: prefix, here 42. A plain string such
  // as channel-1 is refused further down.
  EXPECT_EQ(a.channel("ch")->id(), 42u);
  EXPECT_EQ(*a.f64("d"), 2.0);
  auto text = [](const auto& r) { return display_app_error(r.error()); };
  EXPECT_EQ(text(a.boolean("translate")), "command transcribe missing required key translate");
  EXPECT_EQ(
      text(a.channel("onEvent")),
      "invalid args `onEvent` for command `transcribe`: invalid channel value `channel-1`, expected a string "
      "in the `__CHANNEL__:ID` format");
  EXPECT_EQ(text(a.u32("w")),
            "invalid args `w` for command `transcribe`: invalid value: integer `-1`, expected u32");
  // 4294967296 is 2^32, one more than the largest u32. It fails just as -1 does, even though it
  // fits in the unsigned 64-bit value stored.
  EXPECT_EQ(text(a.u32("big")),
            "invalid args `big` for command `transcribe`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(text(a.boolean("b")),
            "invalid args `b` for command `transcribe`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(text(a.optional_string("w")),
            "invalid args `w` for command `transcribe`: invalid type: integer `-1`, expected a string");
}

TEST(Dispatcher, RepliesAreUtf8EvenForPathsThatAreNot) {
  quillet::testing::TempDir home;
  HostClient host({{"HOME", home.path.string()},
                   {"XDG_CACHE_HOME", (home / "cache").string()},
                   {"XDG_CONFIG_HOME", (home / "config").string()}});
  // 0xA9 cannot start a UTF-8 sequence. Each reply must show it as the three-byte replacement
  // sequence held in shown: in error texts, in derived paths, and even in the not-found command
  // name.
  const std::string bad = "/nowhere/\xA9.mp4", shown = "/nowhere/\xEF\xBF\xBD.mp4";
  const std::string path = "\"" + bad + "\"";
  struct Case {
    std::string cmd, args, want;
  } cases[] = {
      {"probe_media", "{\"path\":" + path + "}", "File not found: " + shown},
      {"load_project", "{\"path\":" + path + "}", "File not found: " + shown},
      {"export_start",
       "{\"request\":{\"sourcePath\":" + path +
           ",\"outputPath\":\"/tmp/o.mp4\",\"width\":2,\"height\":2,"
           "\"totalFrames\":1,\"copyAudio\":false,\"bitrate\":1}}",
       "File not found: " + shown},
      {"suggested_project_path", "{\"videoPath\":" + path + "}", "/nowhere/\xEF\xBF\xBD.qlproj"},
      {"suggested_export_path", "{\"sourcePath\":" + path + "}", "/nowhere/\xEF\xBF\xBD-captioned.mp4"},
      {"no_such\xA9", "{}", "Command no_such\xEF\xBF\xBD not found"},
  };
  for (const auto& c : cases) {
    // call_raw sends the command and its arguments as raw text, so the invalid byte reaches the
    // host unescaped. r.line is the whole reply line, and it is checked for UTF-8 before the value
    // is compared.
    auto r = host.call_raw(c.cmd, c.args);
    EXPECT_TRUE(quillet::is_valid_utf8(r.line)) << r.line;
    EXPECT_EQ(r.value.as_string() ? *r.value.as_string() : json::to_string(r.value), c.want) << c.cmd;
  }
}

// Each case adds bodyFile with a 16-byte file, plus an optional bodyOffset and bodyLength. Offset
// plus length must stay within 16: offset 10 with length 7 (17) is refused, while 10 with 6 (16)
// passes on to export_push_frame, which answers for job export-9. Negatives, fractions and 1e18
// are refused too, and with no extra fields the whole file is accepted.
TEST(Dispatcher, HostRefusesBodyRangesOutsideTheFile) {
  quillet::testing::TempDir t;
  quillet::testing::write_file(t / "body", std::string(16, 'x'));
  HostClient host;
  std::string file = json::quote((t / "body").string());
  struct Case {
    std::string extra, want;
  } cases[] = {
      {",\"bodyLength\":1e18", "bodyLength 1e18 is not a byte count within the body file (16 bytes)"},
      {",\"bodyLength\":-1", "bodyLength -1 is not a byte count within the body file (16 bytes)"},
      {",\"bodyLength\":1.5", "bodyLength 1.5 is not a byte count within the body file (16 bytes)"},
      {",\"bodyLength\":17", "bodyLength 17 is not a byte count within the body file (16 bytes)"},
      {",\"bodyOffset\":20", "bodyOffset 20 is not a byte count within the body file (16 bytes)"},
      {",\"bodyOffset\":10,\"bodyLength\":7",
       "bodyLength 7 is not a byte count within the body file (16 bytes)"},
      {",\"bodyOffset\":10,\"bodyLength\":6", "That export is no longer running."},
      {"", "That export is no longer running."},
  };
  for (const auto& c : cases) {
    auto r = host.call_raw("export_push_frame", "{}",
                           ",\"headers\":{\"x-job-id\":\"export-9\"},\"bodyFile\":" + file + c.extra);
    EXPECT_EQ(r.error(), c.want) << c.extra;
  }
  // After all the refusals, the host still closes with a zero result.
  EXPECT_EQ(host.close(), 0);
}

namespace {

// Three bodies that throw in different ways: a std::exception from a synchronous body, one thrown
// by a coroutine after it has suspended on the runtime executor, and a thrown int that is not an
// exception class.
Result<JsonText> throwing_now(AppState&, Args&) {
  throw std::runtime_error("filesystem error: cannot make absolute path");
}

rt::Task<Result<JsonText>> throwing_task(AppState&, Args) {
  co_await asio::post(rt::executor(), asio::use_awaitable);
  throw std::length_error("too long");
}

Result<JsonText> throwing_other(AppState&, Args&) { throw 42; }

}  // namespace

TEST(Dispatcher, ABodyThatThrowsFailsItsCallAndNothingElse) {
  AppState state;
  Args args{"x", json::Object{}, {}, {}, nullptr};
  // A std::exception's message is appended after "Something went wrong:", while the int yields the
  // bare sentence. Each failure comes back inside the returned Result instead of escaping
  // answer_now or answer_task.
  auto now = answer_now(CommandEntry{.name = "x", .now = &throwing_now}, state, args);
  ASSERT_FALSE(now.ok());
  EXPECT_EQ(display_app_error(now.error()),
            "Something went wrong: filesystem error: cannot make absolute path");
  auto other = answer_now(CommandEntry{.name = "x", .now = &throwing_other}, state, args);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(display_app_error(other.error()), "Something went wrong.");
  // block_on_value drives the task to its end, so the throw happens after the post has resumed the
  // coroutine.
  auto task = quillet::testing::block_on_value(
      answer_task(CommandEntry{.name = "x", .task = &throwing_task}, state, args));
  ASSERT_FALSE(task.ok());
  EXPECT_EQ(display_app_error(task.error()), "Something went wrong: too long");
}

// A caller's run ids and the ones the back end makes never meet, whatever the caller sends;
// a cancel names only a caller's id, of any command or of the ones it lists.
TEST(Runs, CallersIdsAndTheBackEndsOwnAreApartAndCancelsReachTheirRuns) {
  Runs runs;
  const RunKey theirs{false, " run-0"}, made = runs.fresh_key();
  auto caller = runs.begin(theirs, "transcribe", "");
  auto own = runs.begin(made, "transcribe", "");
  ASSERT_TRUE(caller && own);
  // Beginning a second run under a key already in use fails, even for another command.
  EXPECT_FALSE(runs.begin(theirs, "prepare_preview", "")) << "one run under one id";
  EXPECT_NE(runs.fresh_key(), made);

  // Cancelling with the id text of a back-end key finds nothing, since cancels reach only caller
  // keys. The next check limits the cancel to download_model, which run-0 is not.
  EXPECT_FALSE(runs.cancel(made.id));
  EXPECT_FALSE(runs.cancel(" run-0", {"download_model"}));
  EXPECT_FALSE((*caller)->cancelled() || (*own)->cancelled());
  EXPECT_TRUE(runs.cancel(" run-0"));
  EXPECT_TRUE((*caller)->cancelled());
  EXPECT_FALSE((*own)->cancelled());

  auto preview = runs.begin({false, "p"}, "prepare_preview", "");
  // cancel_all with a command name stops only runs of that command. With no name it stops every
  // run, including the back-end one.
  runs.cancel_all("prepare_preview");
  EXPECT_TRUE((*preview)->cancelled());
  EXPECT_FALSE((*own)->cancelled());
  runs.cancel_all();
  EXPECT_TRUE((*own)->cancelled());

  // end releases the key, so the same caller id can begin a new run.
  runs.end(theirs, *caller);
  EXPECT_TRUE(runs.begin(theirs, "transcribe", "")) << "the id is free once its run has ended";
}

// runId is required and must be a string, but any string is accepted and answers null even when no
// run has that id.
TEST(Dispatcher, CancelRunNeedsARunIdAndAnswersNullForAnyName) {
  HostClient host;
  EXPECT_EQ(host.call("cancel_run").error(), "command cancel_run missing required key runId");
  EXPECT_EQ(host.call("cancel_run", json::Object{{"runId", 3}}).error(),
            "invalid args `runId` for command `cancel_run`: invalid type: integer `3`, expected a string");
  EXPECT_TRUE(host.call("cancel_run", json::Object{{"runId", "nothing runs"}}).value.is_null());
}
