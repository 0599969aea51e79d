/*
 * Tests the piecewise save_project path: the page sends a JSON header naming the file, the project
 * and the declared word count and byte size, is answered with a saveId, then sends word lists as
 * numbered pieces tagged with that id. Each raw call goes through invoke_handler on an AppState,
 * and its answer is awaited through a promise filled by the handler's callback. The cases check
 * that every faulty sequence ends with its reason, leaves state.saves empty and leaves no file,
 * that a correct sequence writes the same bytes as write_project_file on the whole project, and
 * that pending saves are capped and can be ended together.
 */
#include "projects/save_pieces.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/dispatcher.hpp"
#include "host_client.hpp"
#include "projects/project_file.hpp"

using namespace quillet;
using quillet::testing::TempDir;
using quillet::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The handler's reply: whether it succeeded, and its text, which is JSON on success and the quoted
// message on failure.
struct Answer {
  bool ok = false;
  std::string text;
};

// One raw call of save_project, as the page's pieces come, and its answer, which comes from
// the blocking pool.
Answer send(AppState& state, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  Args args{"save_project", json::Object{}, std::move(headers), std::move(body), nullptr};
  args.raw = true;
  // The promise bridges the callback to this thread: get() on its future blocks until the handler
  // answers, so each send returns only once its call is done.
  std::promise<Answer> out;
  const auto caller = std::this_thread::get_id();
  // The test expects invoke_handler to accept the call; the answer itself arrives later through
  // the callback.
  EXPECT_TRUE(invoke_handler(state, Call{std::move(args), [&](bool ok, std::string text) {
                                           // Never on the thread that delivers the call (the window's).
                                           EXPECT_NE(std::this_thread::get_id(), caller);
                                           out.set_value({ok, std::move(text)});
                                         }}));
  return out.get_future().get();
}

const std::string kProject =
    R"({"version":1,"videoPath":"/v/clip.mp4","words":[],"style":{"b":1,"a":[true,null]},"modelId":"base",)"
    R"("language":"en","createdAt":"2026-12-15T10:00:00.000Z","updatedAt":"2026-12-15T10:00:00.000Z"})";

// Builds the header as JSON text: the path is quoted, the project is spliced in as given, and the
// two declared sizes follow as numbers.
std::string header(const std::string& path, std::uint64_t words, std::uint64_t bytes,
                   const std::string& project = kProject) {
  return R"({"path":)" + json::quote(path) + R"(,"project":)" + project + R"(,"wordCount":)" +
         std::to_string(words) + R"(,"wordBytes":)" + std::to_string(bytes) + "}";
}

std::string id_of(const Answer& a) {
  json::Value v;
  json::Error err;
  // A failed answer, unreadable text or a missing string saveId all give an empty id, which a
  // piece marked "<header>" then sends as its x-save-id.
  if (!a.ok || !json::parse(a.text, v, err) || !v.get("saveId") || !v.get("saveId")->as_string()) return "";
  return *v.get("saveId")->as_string();
}

// One word as a three-element array; "é" takes two bytes, so kOne.size() counts bytes, not
// characters.
const std::string kOne = R"([["héllo",0,0.5]])";
// Two words, one as an object with named fields and one as an array, so both forms must be read.
const std::string kTwo = R"([{"text":"there","start":0.5,"end":1},["again",1,1.25]])";

// A save's steps: its header (or none of it), then its pieces, each with its headers.
struct Piece {
  std::string body;
  std::string number;           // x-save-piece; empty: left out
  std::string id = "<header>";  // x-save-id; "<header>": the id the header was answered with
  bool ok = false;              // an answer that may come before the case's end
};

}  // namespace

// Every way a page can get a save wrong ends it with its reason, writes nothing and keeps
// nothing; the right pieces in order write what a whole save of the same project writes.
TEST(SavePieces, AssemblesOrRefuses) {
  TempDir dir;
  const std::string target = (dir / "talk.qlproj").string();
  // The byte count the in-order case declares: the lengths of both pieces added together.
  const auto bytes = kOne.size() + kTwo.size();
  // One byte over the largest piece a save takes, to reach the size limit.
  const std::string big(kLargestSavePiece + 1, ' ');
  struct Case {
    std::string name;
    std::string header;  // empty: no header is sent
    std::vector<Piece> pieces;
    std::string error;     // empty: the save is written
    bool written = false;  // a failure after the save was written
  };
  // Worked numbers: "an empty piece between" declares bytes + 2 for its "[]"; in "a piece after
  // the last" one declared word completes the save with piece 1, so piece 2 finds no save under
  // "save-0", the first id a fresh state hands out; "a piece that is not UTF-8" declares exactly
  // its 12 bytes, so only the encoding fails; and kLargestSaveWords + 1 = 536870913 bytes is one
  // past 512 MiB.
  const Case cases[] = {
      {"in order", header(target, 3, bytes), {{kOne, "1"}, {kTwo, "2"}}, ""},
      {"no words", header(target, 0, 2), {{"[]", "1"}}, ""},
      {"an empty piece between", header(target, 3, bytes + 2), {{kOne, "1"}, {"[]", "2"}, {kTwo, "3"}}, ""},
      {"out of order",
       header(target, 3, bytes),
       {{kTwo, "2"}},
       "Piece 2 of the save came out of order: piece 1 was next."},
      {"a piece again",
       header(target, 3, bytes),
       {{kOne, "1"}, {kOne, "1"}},
       "Piece 1 of the save came out of order: piece 2 was next."},
      {"an unknown save",
       "",
       {{kOne, "1", "save-41"}},
       R"(No save under the id "save-41" is waiting for pieces: it was written, refused, or set aside for newer saves.)"},
      {"a piece after the last",
       header(target, 1, kOne.size()),
       {{kOne, "1", "<header>", true}, {kOne, "2"}},
       R"(No save under the id "save-0" is waiting for pieces: it was written, refused, or set aside for newer saves.)",
       true},
      {"fewer words than declared",
       header(target, 4, bytes),
       {{kOne, "1"}, {kTwo, "2"}},
       "The header of the save declared 4 words, but its pieces held 3."},
      {"more words than declared",
       header(target, 2, bytes),
       {{kOne, "1"}, {kTwo, "2"}},
       "Piece 2 of the save holds more than the 2 words its header declared."},
      {"more bytes than declared",
       header(target, 3, bytes - 1),
       {{kOne, "1"}, {kTwo, "2"}},
       "Piece 2 of the save goes past the " + std::to_string(bytes - 1) +
           " bytes of words its header declared."},
      {"a malformed piece",
       header(target, 3, bytes),
       {{R"([["a",0])", "1"}},
       "Piece 1 of the save could not be read: invalid length 2, expected struct Word with 3 elements at "
       "line 1 column 8"},
      {"a piece of words that is not a list",
       header(target, 3, bytes),
       {{R"({"text":"a"})", "1"}},
       "Piece 1 of the save could not be read: invalid type: map, expected a sequence at line 1 column 0"},
      {"a piece that is not UTF-8",
       header(target, 1, 12),
       {{"[[\"\xff\",0,1]]", "1"}},
       "Piece 1 of the save is not valid UTF-8."},
      {"a piece without its place",
       header(target, 3, bytes),
       {{kOne, ""}},
       "A piece of a save needs its place from 1 in x-save-piece."},
      {"a piece at place 0",
       header(target, 3, bytes),
       {{kOne, "0"}},
       "A piece of a save needs its place from 1 in x-save-piece."},
      {"a place without a save",
       "",
       {{kOne, "1", ""}},
       "A piece of a save needs the x-save-id its header was answered with."},
      {"a piece too large",
       header(target, 3, bytes),
       {{big, "1"}},
       "A piece of a save takes at most 4 MiB; this one takes " + std::to_string(big.size()) + " bytes."},
      {"a header that is not JSON",
       "{\"path\":",
       {},
       "The header of a save could not be read: "
       "EOF while parsing a value at line 1 column 8"},
      {"a header that is a list", "[]", {}, "The header of a save is not a JSON object."},
      {"a header without its count",
       R"({"path":)" + json::quote(target) + R"(,"project":)" + kProject + "}",
       {},
       "command save_project missing required key wordCount"},
      {"a header with a relative path",
       header("talk.qlproj", 1, 12),
       {},
       "Not a full path (it must begin with \"/\"): talk.qlproj"},
      {"a header that holds words",
       header(target, 0, 2,
              R"({"version":1,"videoPath":"/v/clip.mp4","words":[["a",0,1]],"style":{},)"
              R"("modelId":"base","createdAt":"x","updatedAt":"x"})"),
       {},
       "The header of a save holds no words: they come in the pieces after it."},
      {"a count its bytes cannot hold",
       header(target, 1'000'000, 8'999'999),
       {},
       "The header of a save declares 1000000 words in 8999999 bytes, which cannot hold them."},
      {"more words than any save takes",
       header(target, 1, kLargestSaveWords + 1),
       {},
       "This project is too long to save: its words take 536870913 bytes, more than 512 MiB."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own AppState, so no pending save or id carries over from an earlier case.
    AppState state;
    std::string id;
    Answer last;
    if (!c.header.empty()) {
      // A header is answered with the saveId that pieces marked "<header>" will send.
      last = send(state, c.header, {});
      id = id_of(last);
    }
    for (const Piece& p : c.pieces) {
      std::vector<std::pair<std::string, std::string>> h;
      // A piece whose id is empty sends no x-save-id, and one with an empty number no
      // x-save-piece, to reach the errors for a missing header.
      if (!p.id.empty()) h.emplace_back("x-save-id", p.id == "<header>" ? id : p.id);
      if (!p.number.empty()) h.emplace_back("x-save-piece", p.number);
      last = send(state, p.body, h);
      // Only a piece marked ok is checked on the way; any other may fail, and its answer is the
      // case's result.
      if (p.ok) {
        EXPECT_TRUE(last.ok) << last.text;
      }
      // The first failure ends the save, so later pieces are not sent and last keeps that failure.
      if (!last.ok) break;
    }
    if (c.error.empty()) {
      ASSERT_TRUE(last.ok) << last.text;
      // The last piece of a written save is answered with JSON null.
      EXPECT_EQ(last.text, "null");
      // The expected file is built from the header's project plus every piece's words in order,
      // and written the ordinary way for a byte-for-byte comparison.
      Project whole;
      json::Reader r(kProject);
      ASSERT_TRUE(read_project(r, whole));
      for (const Piece& p : c.pieces) {
        json::Reader w(p.body);
        std::vector<Word> words;
        ASSERT_TRUE(deserialize_words(w, words));
        whole.words.insert(whole.words.end(), words.begin(), words.end());
      }
      const std::string expected = (dir / "whole.qlproj").string();
      ASSERT_TRUE(write_project_file(expected, whole));
      EXPECT_EQ(quillet::testing::read_file(target), quillet::testing::read_file(expected));
      fs::remove(expected);
    } else {
      EXPECT_FALSE(last.ok);
      // A failure's text is its error message as a JSON string.
      EXPECT_EQ(last.text, json::quote(c.error));
    }
    // Whether written or refused, no save stays pending.
    EXPECT_TRUE(state.saves.empty());
    // The target exists only after a success, or after the one case whose failure comes once the
    // save was already written.
    EXPECT_EQ(fs::exists(target), c.error.empty() || c.written);
    fs::remove(target);
    // Nor is a temporary file left behind.
    EXPECT_TRUE(fs::is_empty(dir.path));
  }
}

// The last piece writes through the checks of every save: an existing file that is not a
// project stays as it was.
TEST(SavePieces, LastPieceKeepsWhatASaveMayNotReplace) {
  TempDir dir;
  const std::string notes = (dir / "notes.txt").string();
  write_file(notes, "keep me");
  AppState state;
  // The header names an existing file that is not a project; the header is accepted, and the check
  // comes when the last piece writes.
  std::string id = id_of(send(state, header(notes, 1, kOne.size()), {}));
  Answer last = send(state, kOne, {{"x-save-id", id}, {"x-save-piece", "1"}});
  EXPECT_FALSE(last.ok);
  EXPECT_EQ(
      last.text,
      json::quote(
          "\u201cnotes.txt\u201d is not a Quillet project, so it was not replaced: choose another name."));
  EXPECT_EQ(quillet::testing::read_file(notes), "keep me");
  // Only notes.txt remains, so no temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
  EXPECT_TRUE(state.saves.empty());
}

// A newer save beyond the few that may wait sets the oldest aside; a page that goes ends
// every save it was sending. The others go on and are written.
TEST(SavePieces, OldestSetAsideAndPageEnds) {
  TempDir dir;
  AppState state;
  std::vector<std::string> ids;
  auto target = [&](std::size_t i) { return (dir / ("p" + std::to_string(i) + ".qlproj")).string(); };
  // kMostPendingSaves + 1 headers: one more than may wait, so the first is set aside when the last
  // arrives.
  for (std::size_t i = 0; i <= kMostPendingSaves; ++i)
    ids.push_back(id_of(send(state, header(target(i), 1, kOne.size()), {})));
  // The set-aside first save refuses its piece and writes nothing; the second still completes with
  // its one declared word.
  EXPECT_FALSE(send(state, kOne, {{"x-save-id", ids[0]}, {"x-save-piece", "1"}}).ok);
  EXPECT_TRUE(send(state, kOne, {{"x-save-id", ids[1]}, {"x-save-piece", "1"}}).ok);
  EXPECT_TRUE(fs::exists(target(1)));
  EXPECT_FALSE(fs::exists(target(0)));

  // Ending the page's saves drops every pending one at once.
  end_pending_saves(state);
  EXPECT_TRUE(state.saves.empty());
  // The saves from index 2 on were still pending and are now refused.
  for (std::size_t i = 2; i <= kMostPendingSaves; ++i) {
    Answer a = send(state, kOne, {{"x-save-id", ids[i]}, {"x-save-piece", "1"}});
    EXPECT_FALSE(a.ok);
    EXPECT_FALSE(fs::exists(target(i)));
  }
  // A save begun afterwards goes as before.
  std::string id = id_of(send(state, header(target(0), 1, kOne.size()), {}));
  // target(0) is free again, since the set-aside save never wrote it.
  EXPECT_EQ(send(state, kOne, {{"x-save-id", id}, {"x-save-piece", "1"}}).text, "null");
  EXPECT_TRUE(fs::exists(target(0)));
}
