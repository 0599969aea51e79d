#pragma once

// A project saved from the page in pieces of about a megabyte, so that neither WebKit nor
// the back end ever holds a copy of its whole text. The first piece is a header: the
// target, the project with an empty word list, and how many words and how many bytes of
// words follow. Each later piece is a JSON array of words, read straight into the project;
// the piece that brings the declared bytes writes the file through the checks of every save.
//
// Between its pieces a save is held by AppState::saves, and while a piece is read, by that
// piece's call alone. It ends, freed with nothing written, at the first piece refused (a
// piece out of order, unreadable, or carrying more or fewer words than declared), when a
// newer save finds kMostPendingSaves waiting (the oldest goes, so that one a page gave up
// on never blocks the next), or when its page goes (end_pending_saves). Its last piece
// ends it by writing the file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/ipc.hpp"
#include "base/error.hpp"

namespace quillet {

inline constexpr std::size_t kMostPendingSaves = 4;
inline constexpr std::size_t kLargestSavePiece = std::size_t{4} << 20;
// Eight times the words of a project a hundred hours long.
inline constexpr std::uint64_t kLargestSaveWords = std::uint64_t{512} << 20;

// One piece as its call brings it. The header has no id; every later piece names its save
// ("x-save-id") and its place from 1 ("x-save-piece"), which is none when it is not one.
struct SavePiece {
  std::optional<std::string> save_id;
  std::optional<std::uint64_t> number;
  std::string body;
};

// The piece a raw call of save_project carries. The piece is checked against its save
// when it is taken, so that a piece refused ends the save it names.
Result<SavePiece> save_piece_from(Args& args);

// Takes one piece. A header answers {"saveId": id}; a piece of words that leaves bytes to
// come answers {"wordsReceived": n}; the last answers null, as a whole save does, once the
// file is written.
Result<JsonText> take_save_piece(AppState& state, const SavePiece& piece);

// Ends every save still waiting for pieces: the page that sent them is gone.
void end_pending_saves(AppState& state);

}  // namespace quillet
