/*
 * Converts word lists to and from JSON: each word is written as an object with text, start and
 * end, and reading goes through the json::Reader's struct and sequence helpers.
 */
#include "app/word.hpp"

namespace quillet {

json::Value words_to_value(const std::vector<Word>& words) {
  json::Array arr;
  arr.reserve(words.size());
  for (const auto& w : words)
    arr.emplace_back(json::Object{{"text", w.text}, {"start", w.start}, {"end", w.end}});
  return arr;
}

std::string serialize_words(const std::vector<Word>& words) { return json::to_string(words_to_value(words)); }

bool deserialize_word(json::Reader& r, Word& out) {
  return r.read_struct("struct Word", {
                                          {"text", [&](json::Reader& x) { return x.read_string(out.text); }},
                                          {"start", [&](json::Reader& x) { return x.read_f64(out.start); }},
                                          {"end", [&](json::Reader& x) { return x.read_f64(out.end); }},
                                      });
}

bool deserialize_words(json::Reader& r, std::vector<Word>& out) {
  out.clear();
  std::vector<Word> words;
  bool ok = r.read_seq([&](json::Reader& x) {
    Word w;
    if (!deserialize_word(x, w)) return false;
    words.push_back(std::move(w));
    return true;
  });
  // Words gather in a local vector, so a list that fails partway leaves out empty rather than half
  // filled.
  if (ok) out = std::move(words);
  return ok;
}

bool parse_words(std::string_view text, std::vector<Word>& out, json::Error& err) {
  json::Reader r(text);
  // r.end() rejects text left after the list; on either failure the reader's error is copied out.
  if (deserialize_words(r, out) && r.end()) return true;
  err = *r.error();
  return false;
}

}  // namespace quillet
