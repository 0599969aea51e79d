/*
 * Checks, repairs and trims UTF-8 text. Validation and repair both walk the bytes with
 * utf8_seq_len, which accepts only well-formed sequences: no overlong forms, no surrogates,
 * nothing above U+10FFFF. Repair turns each broken run, measured by utf8_bad_len, into one U+FFFD.
 * trim_unicode decodes code points at both ends and stops at the first that is not white space or
 * not valid.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace quillet {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid there.
std::size_t utf8_seq_len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = s.size() - i;
  auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 2) return 0;
    unsigned char c1 = b(i + 1);
    // A lead of E0 needs a second byte in A0..BF, which rules out overlong three-byte forms. A
    // lead of ED needs 80..9F, which rules out the surrogates D800..DFFF. Other leads take any
    // continuation byte.
    bool ok1 = (c == 0xE0)   ? (c1 >= 0xA0 && c1 <= 0xBF)
               : (c == 0xED) ? (c1 >= 0x80 && c1 <= 0x9F)
                             : cont(i + 1);
    if (!ok1) return 0;
    return cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 2) return 0;
    unsigned char c1 = b(i + 1);
    // F0 needs 90..BF to rule out overlong forms, and F4 needs 80..8F to stay at or below
    // U+10FFFF. Leads F5 and above fall through to the final 0.
    bool ok1 = (c == 0xF0)   ? (c1 >= 0x90 && c1 <= 0xBF)
               : (c == 0xF4) ? (c1 >= 0x80 && c1 <= 0x8F)
                             : cont(i + 1);
    if (!ok1) return 0;
    if (!cont(i + 2)) return 0;
    return cont(i + 3) ? 4 : 0;
  }
  return 0;
}

// Bytes of the longest prefix of a broken sequence (one U+FFFD replaces it).
std::size_t utf8_bad_len(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The expected length comes from the lead byte alone. k counts the lead plus each following byte
  // that would still be valid in its position. For example, E2 82 41 gives 2, and the 41 is then
  // read on its own.
  std::size_t want = (c >= 0xC2 && c <= 0xDF)   ? 2
                     : (c >= 0xE0 && c <= 0xEF) ? 3
                     : (c >= 0xF0 && c <= 0xF4) ? 4
                                                : 1;
  std::size_t k = 1;
  while (k < want && i + k < s.size()) {
    unsigned char ck = static_cast<unsigned char>(s[i + k]);
    bool ok;
    if (k == 1 && c == 0xE0)
      ok = ck >= 0xA0 && ck <= 0xBF;
    else if (k == 1 && c == 0xED)
      ok = ck >= 0x80 && ck <= 0x9F;
    else if (k == 1 && c == 0xF0)
      ok = ck >= 0x90 && ck <= 0xBF;
    else if (k == 1 && c == 0xF4)
      ok = ck >= 0x80 && ck <= 0x8F;
    else
      ok = (ck & 0xC0) == 0x80;
    if (!ok) break;
    ++k;
  }
  return k;
}

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
  switch (len) {
    case 1:
      return b(i);
    case 2:
      // The masks keep the payload bits of the lead and 6 bits of each continuation byte. For
      // example, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
      return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3:
      return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_seq_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_seq_len(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += utf8_bad_len(s, i);
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string trim_unicode(std::string_view s) {
  // Works on valid UTF-8; code points are decoded only to test for white space.
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    std::size_t n = utf8_seq_len(s, begin);
    if (n == 0 || !is_unicode_space(decode_at(s, begin, n))) break;
    begin += n;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t n = utf8_seq_len(s, start);
    if (n == 0 || start + n != end || !is_unicode_space(decode_at(s, start, n))) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace quillet
