#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quillet {

// One spoken word, times in seconds from the start of the video.
struct Word {
  std::string text;
  double start = 0;
  double end = 0;
  bool operator==(const Word&) const = default;
};

// [{"text":..,"start":..,"end":..},...], and its compact text.
json::Value words_to_value(const std::vector<Word>& words);
std::string serialize_words(const std::vector<Word>& words);

// Reads one word (object or array of three) at the reader's place.
bool deserialize_word(json::Reader& r, Word& out);
// Reads an array of words at the reader's place; the first bad element fails the list.
bool deserialize_words(json::Reader& r, std::vector<Word>& out);
// A whole document holding a word list.
bool parse_words(std::string_view text, std::vector<Word>& out, json::Error& err);

}  // namespace quillet
