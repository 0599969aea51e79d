/*
 * Tests reading, writing and naming project files. Reading accepts an object form or an
 * eight-element array form, and reports faults with a fixed prefix, a parser detail and a
 * location. Writing goes through a temporary file in the target's folder that then replaces the
 * target. The tests cover refused targets, file-size limits, kills mid-save and concurrent
 * writers. The helpers build sample documents and capture the writer's streamed output through
 * write_project_text, so tests compare file bytes against exactly what the writer produces.
 */
#include "projects/project_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "app/leftovers.hpp"
#include "base/path_names.hpp"
#include "host_client.hpp"
#include "media_fixtures.hpp"

using namespace quillet;
using quillet::testing::TempDir;
using quillet::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The quotes are part of the value, so it can be spliced into both the object and the array text
// unchanged.
const std::string kStamp = "\"2026-12-15T10:00:00.000Z\"";

// A document in object form with its version, its language member and extra members given.
std::string doc(const std::string& version = "1", const std::string& language = ",\"language\":\"en\"",
                const std::string& extra = "") {
  // The language argument carries its own leading comma, so an empty string omits the member. The
  // extra argument is appended before the closing brace, which lets a case add an unknown or a
  // duplicate member.
  return "{\"version\":" + version +
         ",\"videoPath\":\"/v/clip.mp4\",\"words\":[{\"text\":\"hi\",\"start\":0,\"end\":0.5}],"
         "\"style\":{\"b\":1,\"a\":[true,null]},\"modelId\":\"base\"" +
         language + ",\"createdAt\":" + kStamp + ",\"updatedAt\":" + kStamp + extra + "}";
}

// Holds the same content as doc() in positional order, with each word as a [text,start,end] array.
// ArrayFormLoadsLikeObjectForm relies on this match.
const std::string kArray8 =
    "[1,\"/v/clip.mp4\",[[\"hi\",0,0.5]],{\"b\":1,\"a\":[true,null]},\"base\",\"en\"," + kStamp + "," +
    kStamp + "]";

Project sample(std::string name) {
  Project p;
  p.version = 1;
  p.video_path = "/v/" + name + ".mp4";
  p.words = {{"one", 0, 0.5}, {"two", 0.5, 1}};
  // The style holds the name, so two samples with different names give different file texts.
  p.style = json::Object{{"name", name}};
  p.model_id = "base";
  p.created_at = p.updated_at = "2026-12-15T10:00:00.000Z";
  return p;
}

// A project whose file is large enough that its write takes a while.
Project big_sample(std::string name, std::size_t words) {
  Project p = sample(name);
  // Each word's text is unique, with start i and end i+0.5, so big samples with different names
  // never share bytes. For example, words = 2000 adds 2000 words after the sample's two.
  for (std::size_t i = 0; i < words; ++i) p.words.push_back({name + std::to_string(i), double(i), i + 0.5});
  return p;
}

// The saved text, as the writer hands it on in pieces.
std::string file_text(const Project& p, std::size_t* pieces = nullptr) {
  std::string text;
  std::size_t n = 0;
  // The callback reports success for every piece, so the writer's own result decides the
  // EXPECT_TRUE. Counting calls lets TextInPiecesIsThePrettyDocument check that large documents
  // arrive in several pieces.
  EXPECT_TRUE(write_project_text(p, [&](std::string_view piece) {
    text += piece;
    ++n;
    return Status{};
  }));
  if (pieces) *pieces = n;
  return text;
}

}  // namespace

TEST(ProjectFile, ReadingRules) {
  const std::string bad = "This project file could not be read: ";
  struct Case {
    std::string name, text;
    std::string error;        // empty: loads; else the start of the error text
    std::string detail = "";  // a piece the error must contain
  };
  // The version must be an unsigned 32-bit integer written as one: 1e0 is refused although it
  // equals 1. 4294967295 fits, so it gets the newer-version message, while 4294967296 overflows
  // and is a read error. Version 0 loads.
  const Case cases[] = {
      {"object", doc(), ""},
      {"array of eight", kArray8, ""},
      {"blanks around", " \t\r\n" + doc() + "\n\r\t ", ""},
      {"language absent", doc("1", ""), ""},
      {"language null", doc("1", ",\"language\":null"), ""},
      {"other member skipped", doc("1", ",\"language\":\"en\"", ",\"notes\":{\"x\":[1]}"), ""},
      {"version 0", doc("0"), ""},
      {"array of seven", "[1,\"/v\",[],null,\"base\"," + kStamp + "," + kStamp + "]", bad,
       "invalid length 7, expected struct Project with 8 elements"},
      {"array of nine", kArray8.substr(0, kArray8.size() - 1) + ",1]", bad, "trailing characters"},
      {"array without language", "[1,\"/v\",[],null,\"base\"," + kStamp + "," + kStamp + "]", bad,
       "invalid length"},
      {"missing member",
       "{\"version\":1,\"videoPath\":\"/v\",\"words\":[],\"style\":null,\"createdAt\":" + kStamp +
           ",\"updatedAt\":" + kStamp + "}",
       bad, "missing field `modelId`"},
      {"duplicate member", doc("1", ",\"language\":\"en\"", ",\"videoPath\":\"/w\""), bad,
       "duplicate field `videoPath`"},
      {"version -1", doc("-1"), bad, "-1"},
      {"version 1.5", doc("1.5"), bad, "1.5"},
      {"version 1e0", doc("1e0"), bad, "u32"},
      {"version 2^32", doc("4294967296"), bad, "4294967296"},
      {"version string", doc("\"1\""), bad, "invalid type: string \"1\""},
      {"version 2", doc("2"), "This project was saved by a newer version of Quillet."},
      {"version max", doc("4294967295"), "This project was saved by a newer version of Quillet."},
      {"byte-order mark", "\xEF\xBB\xBF" + doc(), bad, " at line 1 column 1"},
      {"text after", doc() + " x", bad, "trailing characters"},
      {"second document", doc() + doc(), bad, "trailing characters"},
      {"bad word",
       "{\"version\":1,\"videoPath\":\"/v\",\"words\":[[\"a\",1]],\"style\":null,\"modelId\":\"m\","
       "\"createdAt\":\"c\",\"updatedAt\":\"u\"}",
       bad, "invalid length 2, expected struct Word with 3 elements"},
      {"not UTF-8", "{\"version\":1,\"videoPath\":\"/v\xff\"}", "stream did not contain valid UTF-8"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    // Every case reuses one path, so the directory count below catches any backup or temporary
    // file a read leaves behind.
    auto path = tmp / "case.qlproj";
    write_file(path, c.text);
    auto r = read_project_file(path.string());
    // A user's project is never moved or changed, whatever its fault.
    EXPECT_EQ(quillet::testing::read_file(path), c.text) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 1) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : display_app_error(r.error()));
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    std::string msg = display_app_error(r.error());
    // rfind with position 0 can only match at the start, so this checks that the error begins with
    // the expected text.
    EXPECT_EQ(msg.rfind(c.error, 0), 0u) << c.name << ": " << msg;
    // An empty detail is always found, so cases without one pass this check.
    EXPECT_NE(msg.find(c.detail), std::string::npos) << c.name << ": " << msg;
    // Only read errors carry a location; the newer-version and UTF-8 messages are not required to
    // have one.
    if (c.error == bad) {
      EXPECT_NE(msg.find(" at line "), std::string::npos) << c.name << ": " << msg;
    }
  }
}

TEST(ProjectFile, ArrayFormLoadsLikeObjectForm) {
  TempDir tmp;
  write_file(tmp / "o.qlproj", doc());
  write_file(tmp / "a.qlproj", kArray8);
  auto o = read_project_file((tmp / "o.qlproj").string());
  auto a = read_project_file((tmp / "a.qlproj").string());
  ASSERT_TRUE(o && a);
  EXPECT_EQ(json::to_string(project_to_value(*o)), json::to_string(project_to_value(*a)));
  // Style keys come out sorted (a before b), a start of 0 is written as 0.0, and language appears
  // even though the object form supplied it last.
  EXPECT_EQ(
      json::to_string(project_to_value(*o)),
      "{\"version\":1,\"videoPath\":\"/v/clip.mp4\",\"words\":[{\"text\":\"hi\",\"start\":0.0,\"end\":0.5}],"
      "\"style\":{\"a\":[true,null],\"b\":1},\"modelId\":\"base\",\"language\":\"en\",\"createdAt\":" +
          kStamp + ",\"updatedAt\":" + kStamp + "}");
}

TEST(ProjectFile, MissingOrFolderIsNotFound) {
  TempDir tmp;
  // A missing file and a folder both give the same message, quoting the path exactly as passed.
  for (std::string p : {(tmp / "no such.qlproj").string(), tmp.path.string()}) {
    auto r = read_project_file(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(display_app_error(r.error()), "File not found: " + p);
  }
}

// The saved form indents by two spaces and sorts style keys at every depth. It writes an unset
// language as null, gives integer-valued times a ".0", and escapes quote and tab while leaving
// bytes above ASCII as they are.
TEST(ProjectFile, FileFormIsPrettyWithSortedStyle) {
  Project p = sample("x");
  p.words = {{"Caf\xC3\xA9 \"q\"\t", 0, 0.25}};
  p.style = json::Object{{"wordPop", true},
                         {"accentColor", "#fff"},
                         {"inner", json::Object{{"z", 1}, {"y", json::Array{}}}},
                         {"empty", json::Object{}}};
  EXPECT_EQ(file_text(p),
            "{\n"
            "  \"version\": 1,\n"
            "  \"videoPath\": \"/v/x.mp4\",\n"
            "  \"words\": [\n"
            "    {\n"
            "      \"text\": \"Caf\xC3\xA9 \\\"q\\\"\\t\",\n"
            "      \"start\": 0.0,\n"
            "      \"end\": 0.25\n"
            "    }\n"
            "  ],\n"
            "  \"style\": {\n"
            "    \"accentColor\": \"#fff\",\n"
            "    \"empty\": {},\n"
            "    \"inner\": {\n"
            "      \"y\": [],\n"
            "      \"z\": 1\n"
            "    },\n"
            "    \"wordPop\": true\n"
            "  },\n"
            "  \"modelId\": \"base\",\n"
            "  \"language\": null,\n"
            "  \"createdAt\": \"2026-12-15T10:00:00.000Z\",\n"
            "  \"updatedAt\": \"2026-12-15T10:00:00.000Z\"\n"
            "}");
}

TEST(ProjectFile, TextInPiecesIsThePrettyDocument) {
  Project none = sample("none");
  none.words.clear();
  none.language = "en";
  Project nested = sample("nested");
  // The keys are given out of order and "a" holds a control character, so both serialisers must
  // sort and escape the same way.
  nested.style = json::Object{{"b", json::Array{1, json::Object{{"y", 2}, {"x", nullptr}}}}, {"a", "\x01"}};
  struct Case {
    const char* name;
    Project project;
    std::size_t min_pieces;
  };
  for (const auto& c : {Case{"no words", none, 1}, Case{"nested style", nested, 1},
                        Case{"several megabytes", big_sample("long", 60000), 3}}) {
    std::size_t pieces = 0;
    // The streamed text must equal the pretty printer's output for the same value, so the two
    // serialisers have to stay in step.
    EXPECT_EQ(file_text(c.project, &pieces), json::to_pretty_string(project_to_value(c.project))) << c.name;
    EXPECT_GE(pieces, c.min_pieces) << c.name;
  }
}

TEST(ProjectFile, OddStyleSurvivesSaveAndLoad) {
  std::string deep = "0";
  // Builds 60 levels, alternating by parity: even i wraps as "[deep,[]]" and odd i as {"k":deep}.
  // So i=0 gives "[0,[]]" and i=1 gives {"k":[0,[]]}.
  for (int i = 0; i < 60; ++i) deep = (i % 2 ? "{\"k\":" + deep + "}" : "[" + deep + ",[]]");
  // The style exercises key order with empty and non-ASCII keys, integers beyond what a double
  // holds exactly and beyond 64 bits, extreme doubles, escaped control characters and a surrogate
  // pair, and a repeated key.
  std::string style_text =
      "{\"\xE6\x97\xA5\xE6\x9C\xAC\":1,\"\xC3\xA9\":2,\"a\":3,\"Z\":4,\"\":5,"
      "\"big\":[9007199254740993,18446744073709551615,-9223372036854775808,100000000000000000000],"
      "\"floats\":[1e308,-1e308,5e-324,0.1,-0.0,2.5e-7,123456789.125],"
      "\"text\":\"\\u0001\\u001f\\\\\\\"\\ud83d\\ude00\",\"deep\":" +
      deep + ",\"dup\":1,\"dup\":[2]}";
  json::Value style;
  json::Error err;
  // Inside style a repeated key parses, unlike the refused duplicate top-level member. The later
  // [2] is the one checked in the saved text below.
  ASSERT_TRUE(json::parse(style_text, style, err)) << err.to_string();
  Project p = sample("odd");
  p.style = style;

  TempDir tmp;
  auto target = (tmp / "odd.qlproj").string();
  ASSERT_TRUE(write_project_file(target, p));
  auto back = read_project_file(target);
  ASSERT_TRUE(back) << display_app_error(back.error());
  // The round trip is checked both as a value and as compact text, so numbers must keep their
  // exact form.
  EXPECT_EQ(back->style, style);
  EXPECT_EQ(json::to_string(back->style), json::to_string(style));

  std::string text = quillet::testing::read_file(target);
  // The large integers must appear digit for digit, which fails if they pass through a double on
  // the way out.
  for (const char* piece : {"9007199254740993", "18446744073709551615", "-9223372036854775808", "1e308",
                            "5e-324", "\"dup\": [\n"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  // Keys in ascending byte order: "" < "Z" < "a" < "big" < ... < "é" < "日本".
  auto at = [&](const std::string& key) { return text.find("    \"" + key + "\": "); };
  EXPECT_LT(at(""), at("Z"));
  EXPECT_LT(at("Z"), at("a"));
  EXPECT_LT(at("text"), at("\xC3\xA9"));
  EXPECT_LT(at("\xC3\xA9"), at("\xE6\x97\xA5\xE6\x9C\xAC"));
}

TEST(ProjectFile, TemporaryFileName) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Movies/clip.qlproj", "clip.qlproj"},
      {"/Movies/clip.json", "clip.qlproj"},
      {"/Movies/clip", "clip.qlproj"},
      {"/Movies/.notes", ".notes.qlproj"},
      {"/Movies/clip.", "clip.qlproj"},
      {"/Movies/a.b.c", "a.b.qlproj"},
      {"clip.qlproj", "clip.qlproj"},
      {"/", "qlproj"},
      {"/Movies/..", "qlproj"},
  };
  // Only the last extension is replaced by qlproj (a.b.c gives a.b.qlproj). A leading-dot name
  // keeps its dot, a trailing dot is dropped, and root or ".." gives a bare "qlproj".
  for (const auto& [target, base] : cases) EXPECT_EQ(project_temp_base(target), base) << target;
}

TEST(ProjectFile, SuggestedPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Movies/clip.mp4", "/Movies/clip.qlproj"},
      {"/Movies/clip.final.mp4", "/Movies/clip.final.qlproj"},
      {"/Movies/.mov", "/Movies/.mov.qlproj"},
      {"/Movies/a.b.c", "/Movies/a.b.qlproj"},
      {"/Movies/clip.", "/Movies/clip.qlproj"},
      {"clip.mp4", "clip.qlproj"},
      {"", "project.qlproj"},
      {"/", "/project.qlproj"},
      {"/Movies/..", "/Movies/../project.qlproj"},
      {"/Movies//clip.mp4/", "/Movies/clip.qlproj"},
  };
  // The suggestion keeps the video's folder and swaps its last extension. An empty name or root
  // gets project.qlproj, ".." is kept as a folder, and doubled or trailing slashes collapse.
  for (const auto& [video, want] : cases) EXPECT_EQ(suggested_project_path(video), want) << video;
}

TEST(ProjectFile, SaveCreatesFoldersAndLeavesOnlyTheTarget) {
  TempDir tmp;
  auto nested = (tmp / "a" / "b" / "clip.qlproj").string();
  // The missing folders a and b are created before the file is written.
  ASSERT_TRUE(write_project_file(nested, sample("n")));
  EXPECT_EQ(quillet::testing::read_file(nested), file_text(sample("n")));

  auto json_target = tmp / "clip.json";
  ASSERT_TRUE(write_project_file(json_target.string(), sample("j")));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // A target ending in .json is saved under that exact name, and no temporary file or second
  // project file remains.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "clip.json"}));
}

TEST(ProjectFile, FailedSaveReportsTheSystemError) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  // A path component is a regular file, so the folder cannot be made; the kind must be Io and the
  // OS error number must appear.
  auto st = write_project_file((tmp / "file" / "clip.qlproj").string(), sample("x"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, AppError::Kind::Io);
  EXPECT_EQ(display_app_error(st.error()).find("(os error 20)") != std::string::npos, true)
      << display_app_error(st.error());
}

// A save never replaces the project's video or another file that is not a project, and a
// refused or failed save leaves the folder as it was.
TEST(ProjectFile, SaveReplacesOnlyAnEarlierProject) {
  TempDir tmp;
  fs::create_directories(tmp / "v" / "folder");
  auto video =
      quillet::testing::make_clip(tmp / "v" / "talk.mp4", "-c:v libx264 -c:a aac -shortest", 0.5, "64x48");
  // Same bytes as the video at another path: it must be refused as a non-project, not as the
  // project's video.
  write_file(tmp / "v" / "other.mp4", quillet::testing::read_file(video));
  write_file(tmp / "v" / "notes.txt", "hello {");
  // A file with the project extension but no content still does not count as a project.
  write_file(tmp / "v" / "empty.qlproj", "");
  ::mkfifo((tmp / "v" / "pipe").c_str(), 0600);
  Project p = sample("talk");
  p.video_path = video.string();
  const std::string video_text = "That file is a video, not a project: choose another name.";
  auto not_project = [](const char* name) {
    return std::string("\u201c") + name +
           "\u201d is not a Quillet project, so it was not replaced: choose another name.";
  };
  std::vector<std::pair<fs::path, std::string>> targets;
  // Every spelling of the video's path must be recognised as the video itself.
  for (const auto& spelling : quillet::testing::spellings_of(video))
    targets.emplace_back(spelling, video_text);
  targets.insert(targets.end(),
                 {{tmp / "v" / "other.mp4", not_project("other.mp4")},
                  {tmp / "v" / "notes.txt", not_project("notes.txt")},
                  {tmp / "v" / "empty.qlproj", not_project("empty.qlproj")},
                  {tmp / "v" / "pipe",
                   "\u201cpipe\u201d is not a file a project can be saved over: choose another name."}});
  // The files there and their bytes (a save may leave a folder it made, never a file).
  auto files = [&] {
    std::map<fs::path, std::string> bytes;
    // Only regular files are compared, so the fifo and any folder a save creates are ignored.
    for (const auto& e : fs::directory_iterator(tmp / "v"))
      if (e.is_regular_file()) bytes[e.path()] = quillet::testing::read_file(e.path());
    return bytes;
  };
  const auto before = files();
  for (const auto& [target, refused] : targets) {
    auto st = write_project_file(target.string(), p);
    ASSERT_FALSE(st) << target;
    EXPECT_EQ(display_app_error(st.error()), refused) << target;
    EXPECT_TRUE(files() == before) << target;
  }
  // In a folder that cannot be written, that is the cause, whatever the file there is.
  if (::geteuid() != 0) {
    fs::permissions(tmp / "v", fs::perms::owner_write, fs::perm_options::remove);
    // Without write access the permission error wins over the non-project refusal, and it also
    // applies to a name that does not exist.
    for (const char* name : {"notes.txt", "talk.qlproj.none"}) {
      auto st = write_project_file((tmp / "v" / name).string(), p);
      ASSERT_FALSE(st) << name;
      EXPECT_EQ(display_app_error(st.error()), "Permission denied (os error 13)") << name;
    }
    // Write access is restored so the checks below and TempDir's cleanup can work.
    fs::permissions(tmp / "v", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(files() == before);
  }
  auto st = write_project_file((tmp / "v" / "folder").string(), p);
  ASSERT_FALSE(st);
  EXPECT_EQ(display_app_error(st.error()), "Is a directory (os error 21)");
  EXPECT_TRUE(files() == before);
  // A save aimed at a folder must not leave its temporary file inside that folder.
  EXPECT_TRUE(fs::is_empty(tmp / "v" / "folder"));

  // An earlier project, white space before its brace and all, is replaced.
  write_file(tmp / "v" / "talk.qlproj", " \r\n\t" + file_text(sample("old")));
  ASSERT_TRUE(write_project_file((tmp / "v" / "talk.qlproj").string(), p));
  EXPECT_EQ(quillet::testing::read_file(tmp / "v" / "talk.qlproj"), file_text(p));
}

// A save that fails while writing (here: past the file-size limit) takes its temporary file
// away and leaves the target as it was.
TEST(ProjectFile, FailedWriteLeavesNoTemporaryFile) {
  TempDir tmp;
  auto target = (tmp / "clip.qlproj").string();
  ASSERT_TRUE(write_project_file(target, sample("old")));
  // The limits are set in a child so the test process keeps its normal file-size limit and signal
  // handling.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Ignoring SIGXFSZ turns exceeding the limit into a failed write reporting EFBIG, instead of a
    // killed process.
    signal(SIGXFSZ, SIG_IGN);
    // 1000 bytes is far below a 2000-word file, so the write must fail partway through.
    rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto st = write_project_file(target, big_sample("new", 2000));
    // The exit code is the only way the child's result reaches the parent: 0 only for exactly this
    // message.
    _exit(!st && display_app_error(st.error()) == "File too large (os error 27)" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(quillet::testing::read_file(target), file_text(sample("old")));
  // Only the target remains, so the failed save removed its temporary file.
  EXPECT_EQ(quillet::testing::folder_names(tmp.path), std::vector<std::string>{"clip.qlproj"});
}

TEST(ProjectFile, KillAfterTemporaryWriteKeepsTheOldTarget) {
  TempDir tmp;
  // Pointing the cache into tmp keeps sweep_cache_leftovers inside this test; that is why a
  // "cache" entry appears in the listing.
  quillet::testing::ScopedEnv cache("XDG_CACHE_HOME", (tmp / "cache").string());
  auto target = (tmp / "clip.qlproj").string();
  Project old_doc = sample("old"), new_doc = big_sample("new", 2000);
  ASSERT_TRUE(write_project_file(target, old_doc));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Staging writes the temporary file without replacing the target, and SIGKILL then prevents
    // any cleanup.
    auto staged = stage_project_file(target, new_doc);
    if (!staged) _exit(3);
    raise(SIGKILL);
    // Reached only if raise returns, which the parent's check treats as a failure.
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  EXPECT_EQ(quillet::testing::read_file(target), file_text(old_doc));
  auto names = quillet::testing::folder_names(tmp.path);
  ASSERT_EQ(names.size(), 3u);  // the killed save's temporary file, the cache, the target
  // The temporary name starts with a dot and the target's name and ends in .tmp.
  EXPECT_TRUE(names[0].starts_with(".clip.qlproj.") && names[0].ends_with(".tmp")) << names[0];
  // The leftover holds the complete new text, so staging finished before the kill.
  EXPECT_EQ(quillet::testing::read_file(tmp / names[0]), file_text(new_doc));
  // The next save replaces the target whole; the next start removes the leftover.
  Project third = sample("third");
  ASSERT_TRUE(write_project_file(target, third));
  EXPECT_EQ(quillet::testing::read_file(target), file_text(third));
  sweep_cache_leftovers();
  // After the sweep only the cache folder and the target remain.
  EXPECT_EQ(quillet::testing::folder_names(tmp.path), (std::vector<std::string>{"cache", "clip.qlproj"}));
}

TEST(ProjectFile, KilledAtAnyMomentTheTargetIsWhole) {
  TempDir tmp;
  auto target = (tmp / "clip.qlproj").string();
  Project a = big_sample("a", 20000), b = big_sample("b", 20000);
  const std::string ta = file_text(a), tb = file_text(b);
  ASSERT_TRUE(write_project_file(target, a));
  // The kill delay grows each round, from 5 ms up to 5 + 11 × 7 = 82 ms, to land at different
  // points of a save.
  for (int round = 0; round < 12; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i)
        if (!write_project_file(target, i % 2 ? a : b)) _exit(3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 7));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Being killed by a signal shows the child was still saving; an exit means a save failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed";
    std::string now = quillet::testing::read_file(target);
    // Whenever the kill lands, the target must hold one complete text, never a mix or a
    // truncation.
    EXPECT_TRUE(now == ta || now == tb) << "round " << round << ": " << now.size() << " bytes";
  }
}

TEST(ProjectFile, ConcurrentSavesOfOneTargetDoNotInterleave) {
  TempDir tmp;
  auto target = (tmp / "clip.qlproj").string();
  std::vector<Project> docs;
  std::vector<std::string> texts;
  for (int t = 0; t < 4; ++t) {
    docs.push_back(big_sample("t" + std::to_string(t), 3000));
    texts.push_back(file_text(docs.back()));
  }
  ASSERT_TRUE(write_project_file(target, docs[0]));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, torn{0};
  // Reads run the whole time the writers do, and any content that is not one of the four full
  // texts counts as torn.
  std::thread reader([&] {
    while (!stop) {
      std::string now = quillet::testing::read_file(target);
      if (std::find(texts.begin(), texts.end(), now) == texts.end()) ++torn;
    }
  });
  std::vector<std::thread> writers;
  // Four threads each save their own document 25 times to the same target.
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        if (!write_project_file(target, docs[static_cast<std::size_t>(t)])) ++failures;
    });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  // No temporary file from any of the 100 saves may remain.
  EXPECT_EQ(quillet::testing::folder_names(tmp.path), std::vector<std::string>{"clip.qlproj"});
}

TEST(PathNames, SamePath) {
  struct Case {
    const char *a, *b;
    bool same;
  };
  // Empty components, trailing slashes and non-leading "." are ignored. ".." is not resolved, case
  // matters, relative and absolute paths differ, and "./a" differs from "a" while matching "./a/".
  const Case cases[] = {
      {"/a/b", "/a//b/", true}, {"/a/b", "/a/./b", true},     {"/a/b", "/a/b/.", true},
      {"/a/b", "/a/B", false},  {"/a/b", "/a/c/../b", false}, {"/a/b", "a/b", false},
      {"./a", "a", false},      {"./a", "./a/", true},        {"", "", true},
      {"/", "//", true},        {"a/b", "a/b/c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_names::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}
