/*
 * Saves a project sent in pieces. A header piece with no save id starts a PendingSave, stores it
 * in AppState::saves and answers with a new id. Each later piece is taken out of that list,
 * checked against the save's order, byte and word counts, and appended to its words. The save goes
 * back into the list only while declared bytes remain, so any refused piece drops it. The piece
 * that completes the bytes writes the file through write_project_file.
 */
#include "projects/save_pieces.hpp"

#include <algorithm>
#include <utility>

#include "base/fs.hpp"
#include "base/utf8.hpp"
#include "base/whole_number.hpp"
#include "projects/project_file.hpp"

namespace quillet {

// next_piece is the only number add_words accepts. bytes_received sums piece bodies and must end
// exactly at word_bytes, the count the header declared.
struct PendingSave {
  std::string id;
  std::string path;
  Project project;  // its words reserved for the declared count, so they never move
  std::uint64_t word_count = 0;
  std::uint64_t word_bytes = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t next_piece = 1;
};

namespace {

// The shortest word a piece can hold, ["",0,0], with the comma or bracket after it.
constexpr std::uint64_t kShortestWordBytes = 9;

// The members save_project's header must carry. The project is read by read_project, and
// begin_save then requires its word list to be empty.
struct SaveHeader {
  std::string path;
  Project project;
  std::uint64_t word_count = 0;
  std::uint64_t word_bytes = 0;
  static constexpr auto keys() {
    return std::tuple(arg("path", &SaveHeader::path), arg("project", &SaveHeader::project, read_project),
                      arg("wordCount", &SaveHeader::word_count), arg("wordBytes", &SaveHeader::word_bytes));
  }
};

// Whole mebibytes, rounded down: kLargestSavePiece, 4 << 20, reads "4 MiB".
std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

Status check_size(const SavePiece& piece) {
  if (piece.body.size() <= kLargestSavePiece) return {};
  return AppError::other("A piece of a save takes at most " + mib(kLargestSavePiece) + "; this one takes " +
                         std::to_string(piece.body.size()) + " bytes.");
}

Result<std::shared_ptr<PendingSave>> begin_save(const std::string& body) {
  json::Value value;
  json::Error err;
  if (!json::parse_keeping_text(body, 1, value, err))
    return AppError::other("The header of a save could not be read: " + err.to_string());
  if (!value.as_object()) return AppError::other("The header of a save is not a JSON object.");
  Args header{"save_project", std::move(value), {}, {}, nullptr};
  auto h = read_args<SaveHeader>(header);
  if (!h) return std::move(h).error();
  if (auto st = check_request_path(h->path); !st) return std::move(st).error();
  if (!h->project.words.empty())
    return AppError::other("The header of a save holds no words: they come in the pieces after it.");
  if (h->word_bytes > kLargestSaveWords)
    return AppError::other("This project is too long to save: its words take " +
                           std::to_string(h->word_bytes) + " bytes, more than " + mib(kLargestSaveWords) +
                           ".");
  // Even an empty array "[]" takes 2 bytes, and each word takes at least kShortestWordBytes. So
  // 100 declared bytes allow at most 100 / 9 = 11 words, which also bounds the reserve below.
  if (h->word_bytes < 2 || h->word_count > h->word_bytes / kShortestWordBytes)
    return AppError::other("The header of a save declares " + std::to_string(h->word_count) + " words in " +
                           std::to_string(h->word_bytes) + " bytes, which cannot hold them.");
  auto save = std::make_shared<PendingSave>();
  save->path = std::move(h->path);
  save->project = std::move(h->project);
  save->project.words.reserve(h->word_count);
  save->word_count = h->word_count;
  save->word_bytes = h->word_bytes;
  return save;
}

// Appends the piece's words, or says why the piece is refused.
Status add_words(PendingSave& save, const SavePiece& piece) {
  if (!piece.number) return AppError::other("A piece of a save needs its place from 1 in x-save-piece.");
  if (auto st = check_size(piece); !st) return st;
  const std::string which = "Piece " + std::to_string(*piece.number) + " of the save";
  if (*piece.number != save.next_piece)
    return AppError::other(which + " came out of order: piece " + std::to_string(save.next_piece) +
                           " was next.");
  // The counters advance before the words are read, so a piece that overshoots the declared bytes
  // is refused without being parsed.
  ++save.next_piece;
  save.bytes_received += piece.body.size();
  if (save.bytes_received > save.word_bytes)
    return AppError::other(which + " goes past the " + std::to_string(save.word_bytes) +
                           " bytes of words its header declared.");
  if (!is_valid_utf8(piece.body)) return AppError::other(which + " is not valid UTF-8.");
  std::vector<Word>& words = save.project.words;
  bool too_many = false;
  json::Reader r(piece.body);
  bool ok = r.read_seq([&](json::Reader& x) {
    // Stopping at the declared count keeps push_back within the reserved capacity, so the words
    // are never reallocated.
    if (words.size() == save.word_count) {
      too_many = true;
      return false;
    }
    Word w;
    if (!deserialize_word(x, w)) return false;
    words.push_back(std::move(w));
    return true;
  });
  if (too_many)
    return AppError::other(which + " holds more than the " + std::to_string(save.word_count) +
                           " words its header declared.");
  if (!ok || !r.end()) return AppError::other(which + " could not be read: " + r.error()->to_string());
  // The word count is compared only once the last byte has arrived. Earlier pieces may hold any
  // number of words up to the limit.
  if (save.bytes_received == save.word_bytes && words.size() != save.word_count)
    return AppError::other("The header of the save declared " + std::to_string(save.word_count) +
                           " words, but its pieces held " + std::to_string(words.size()) + ".");
  return {};
}

// Keeps a save for its next piece. The oldest waiting save goes when there are too many:
// it is returned, so that it is freed outside the lock.
std::shared_ptr<PendingSave> keep(AppState& state, std::shared_ptr<PendingSave> save) {
  // take() and keep() move a save to the back of the list on every piece. "Oldest" at the front is
  // therefore the save left untouched longest.
  std::lock_guard lk(state.saves_mutex);
  state.saves.push_back(std::move(save));
  std::shared_ptr<PendingSave> oldest;
  if (state.saves.size() > kMostPendingSaves) {
    oldest = std::move(state.saves.front());
    state.saves.erase(state.saves.begin());
  }
  return oldest;
}

// The waiting save under `id`, taken from the list: from here the piece's call holds it.
std::shared_ptr<PendingSave> take(AppState& state, const std::string& id) {
  std::lock_guard lk(state.saves_mutex);
  auto it = std::find_if(state.saves.begin(), state.saves.end(), [&](const auto& s) { return s->id == id; });
  if (it == state.saves.end()) return nullptr;
  auto save = std::move(*it);
  state.saves.erase(it);
  return save;
}

}  // namespace

// The number stays empty when x-save-piece is missing, zero or not a whole number, and add_words
// then refuses the piece. A piece number given without a save id is refused here instead.
Result<SavePiece> save_piece_from(Args& args) {
  SavePiece piece;
  piece.save_id = args.header("x-save-id");
  if (auto number = args.header("x-save-piece")) {
    if (!piece.save_id)
      return AppError::other("A piece of a save needs the x-save-id its header was answered with.");
    if (std::uint64_t n = 0; whole_number(*number, n) && n > 0) piece.number = n;
  }
  piece.body = std::move(args.body);
  return piece;
}

Result<JsonText> take_save_piece(AppState& state, const SavePiece& piece) {
  if (!piece.save_id) {
    if (auto st = check_size(piece); !st) return std::move(st).error();
    if (!is_valid_utf8(piece.body)) return AppError::other("The header of a save is not valid UTF-8.");
    auto save = begin_save(piece.body);
    if (!save) return std::move(save).error();
    std::string id;
    {
      // Ids come from a counter read under the lock, so two headers never share one; the first id
      // is built from whatever next_save_id starts at.
      std::lock_guard lk(state.saves_mutex);
      id = "save-" + std::to_string(state.next_save_id++);
    }
    (*save)->id = id;
    keep(state, std::move(*save));
    return json::to_string(json::Object{{"saveId", id}});
  }
  auto save = take(state, *piece.save_id);
  if (!save)
    return AppError::other("No save under the id " + json::quote(*piece.save_id) +
                           " is waiting for pieces: it was written, refused, or set aside for newer saves.");
  if (auto st = add_words(*save, piece); !st) return std::move(st).error();
  // Bytes remain, so the save goes back to the end of the list for its next piece.
  if (save->bytes_received < save->word_bytes) {
    auto received = static_cast<std::uint64_t>(save->project.words.size());
    keep(state, std::move(save));
    return json::to_string(json::Object{{"wordsReceived", received}});
  }
  // Here the save is already out of the list. A failed write frees it, and the page must start
  // again with a new header.
  if (auto st = write_project_file(save->path, save->project); !st) return std::move(st).error();
  return json_answer(nullptr);
}

// Locals are destroyed in reverse order, so the lock is released before `ended` is. The waiting
// saves are therefore freed outside saves_mutex.
void end_pending_saves(AppState& state) {
  std::vector<std::shared_ptr<PendingSave>> ended;
  std::lock_guard lk(state.saves_mutex);
  ended.swap(state.saves);
}

}  // namespace quillet
