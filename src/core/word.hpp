#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace quillet {

// One spoken word, times in seconds from the start of the video.
struct Word {
  std::string text;
  double start = 0;
  double end = 0;
  bool operator==(const Word&) const = default;
};

// Compact JSON: [{"text":..,"start":..,"end":..},...]
std::string serialize_words(const std::vector<Word>& words);
void append_words(std::string& out, const std::vector<Word>& words);
json::Value words_to_value(const std::vector<Word>& words);

// Reads one word (object or array of three) at the reader's place.
bool deserialize_word(json::Reader& r, Word& out);
// Reads an array of words at the reader's place; the first bad element fails the list.
bool deserialize_words(json::Reader& r, std::vector<Word>& out);
// A whole document holding a word list.
bool parse_words(std::string_view text, std::vector<Word>& out, json::Error& err);

// null gives none; any other value must be a string.
inline bool deserialize_optional_string(json::Reader& r, std::optional<std::string>& out) {
  return r.read_optional_string(out);
}
inline bool next_string_element(json::Reader& r, bool& first, std::optional<std::string>& out) {
  return r.next_string_element(first, out);
}

// Appends the member "progress" (comma first unless `first`) with a 32-bit value.
void write_progress_field(std::string& out, float progress, bool first = false);

}  // namespace quillet
