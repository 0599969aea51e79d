// The reader: a strict pull reader whose error texts and positions (json_error.cpp) the
// interface and the file formats rely on, and the generic document built on it. Somewhat
// over 600 lines: one grammar over one cursor, which splitting would scatter.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/json.hpp"
#include "base/json_error.hpp"

namespace quillet::json {

namespace {

// Nesting limit: a container opened at depth d is refused once d + 1 reaches 128, which bounds the
// recursion of parse_value and skip_value.
constexpr int kMaxDepth = 128;

// Encodes one code point as UTF-8 in 1 to 4 bytes; e.g. U+00E9 gives 0xC3 0xA9. parse_string_raw
// passes only values up to 0x10FFFF, and never a lone surrogate.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The value of a hex digit in either case, or -1 for any other byte.
int hex_val(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- Reader ----------------------------------------------------------------------------

int Reader::peek_ws() {
  // Only the four JSON blanks are skipped, and nothing after them is consumed; -1 means the text
  // has ended.
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
      ++i_;
    else
      return static_cast<unsigned char>(c);
  }
  return -1;
}

bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    // Checks the rest of a literal byte by byte after its first letter was eaten; e.g. "nul" at
    // the end of the text fails with the EOF message, and "nulx" fails with "expected ident".
    if (i_ >= s_.size()) return syntax_here("EOF while parsing a value");
    char c = s_[i_++];
    if (c != expected) return syntax_here("expected ident");
  }
  return true;
}

bool Reader::parse_string_raw(std::string& out) {
  out.clear();
  while (true) {
    if (i_ >= s_.size()) return syntax_here("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(s_[i_++]);
    if (c == '"') return true;
    // Raw bytes below 0x20 must be escaped; bytes from 0x80 up pass through as they are.
    if (c < 0x20) return syntax_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    if (i_ >= s_.size()) return syntax_here("EOF while parsing a string");
    char e = s_[i_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto hex4 = [&](std::uint32_t& v) {
          // With fewer than four bytes left, the cursor jumps to the end so that the error names
          // the end of the text.
          if (i_ + 4 > s_.size()) {
            i_ = s_.size();
            return syntax_here("EOF while parsing a string");
          }
          v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex_val(static_cast<unsigned char>(s_[i_++]));
            if (h < 0) return syntax_here("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          return true;
        };
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        // A low surrogate with no high one before it is refused under this message as well.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax_here("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i_ >= s_.size() || s_[i_] != '\\') {
            if (i_ < s_.size()) ++i_;
            return syntax_here("unexpected end of hex escape");
          }
          ++i_;
          if (i_ >= s_.size() || s_[i_] != 'u') {
            if (i_ < s_.size()) ++i_;
            return syntax_here("unexpected end of hex escape");
          }
          ++i_;
          std::uint32_t lo = 0;
          if (!hex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return syntax_here("lone leading surrogate in hex escape");
          cp = (((cp - 0xD800) << 10) | (lo - 0xDC00)) + 0x10000;
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return syntax_here("invalid escape");
    }
  }
}

bool Reader::parse_number(Number& out) {
  // start is kept so that a float is converted from its own literal, sign included.
  std::size_t start = i_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    eat();
  }
  if (i_ >= s_.size()) return syntax_here("EOF while parsing a value");
  char c = s_[i_++];
  if (c < '0' || c > '9') return syntax_here("invalid number");
  bool overflow = false;
  std::uint64_t sig = static_cast<std::uint64_t>(c - '0');
  // A leading zero may not be followed by digits, so "01" fails while "0" and "0.5" pass.
  if (c == '0') {
    if (peek() >= '0' && peek() <= '9') return syntax("invalid number");
  } else {
    while (peek() >= '0' && peek() <= '9') {
      unsigned d = static_cast<unsigned>(peek() - '0');
      // Checked before multiplying: once sig * 10 + d would pass UINT64_MAX, the digits are still
      // consumed but sig stops growing, and the number becomes a float read by strtod from the
      // literal.
      if (sig > (UINT64_MAX - d) / 10) overflow = true;
      if (!overflow) sig = sig * 10 + d;
      eat();
    }
  }
  bool is_float = overflow;
  if (peek() == '.') {
    is_float = true;
    eat();
    // A '.' or an exponent needs at least one digit after it; at the very end of the text the EOF
    // message is used instead.
    if (!(peek() >= '0' && peek() <= '9')) {
      if (i_ >= s_.size()) return syntax_here("EOF while parsing a value");
      return syntax("invalid number");
    }
    while (peek() >= '0' && peek() <= '9') eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    eat();
    if (peek() == '+' || peek() == '-') eat();
    if (!(peek() >= '0' && peek() <= '9')) {
      if (i_ >= s_.size()) return syntax_here("EOF while parsing a value");
      return syntax("invalid number");
    }
    while (peek() >= '0' && peek() <= '9') eat();
  }
  if (!is_float) {
    if (!negative) {
      out = Number::from_u64(sig);
    } else if (sig == 0) {
      out = Number::from_f64(-0.0);
    } else if (sig <= (static_cast<std::uint64_t>(1) << 63)) {
      out = Number{Number::Kind::I64, 0, static_cast<std::int64_t>(0 - sig), 0};
    } else {
      out = Number::from_f64(-static_cast<double>(sig));
    }
    return true;
  }
  std::string lit(s_.substr(start, i_ - start));
  double d = std::strtod(lit.c_str(), nullptr);
  // strtod gives infinity for magnitudes past the double range, e.g. 1e400, and these are refused;
  // an underflow gives a finite value near 0 and passes.
  if (!std::isfinite(d)) return syntax_here("number out of range");
  out = Number::from_f64(d);
  return true;
}

template <class Key, class Val>
bool Reader::walk_members(Key&& key, Val&& value) {
  // Shared by object parsing, skipping and read_struct: key sees each name before its colon, and
  // value reads what follows it. The closing brace is left for end_map.
  bool first = true;
  while (true) {
    int p = peek_ws();
    if (p == '}') break;
    if (p == -1) return syntax("EOF while parsing an object");
    if (!first) {
      if (p != ',') return syntax("expected `,` or `}`");
      eat();
      p = peek_ws();
    }
    first = false;
    // Checked after the comma, so {"a":1,} is a trailing comma while {} was already accepted as
    // empty above.
    if (p == '}') return syntax("trailing comma");
    if (p == -1) return syntax("EOF while parsing a value");
    if (p != '"') return syntax("key must be a string");
    eat();
    std::string name;
    if (!parse_string_raw(name)) return false;
    if (!key(name)) return false;
    int colon = peek_ws();
    if (colon == -1) return syntax("EOF while parsing an object");
    if (colon != ':') return syntax("expected `:`");
    eat();
    if (!value(std::move(name))) return false;
  }
  return end_map();
}

bool Reader::parse_value(Value& out, int depth) {
  if (failed()) return false;
  int c = peek_ws();
  switch (c) {
    case -1:
      return syntax("EOF while parsing a value");
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      out = nullptr;
      return true;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      out = true;
      return true;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      out = false;
      return true;
    case '"': {
      eat();
      std::string s;
      if (!parse_string_raw(s)) return false;
      out = std::move(s);
      return true;
    }
    case '[':
    case '{':
      // At or below the kept depth, a container is validated by skip_value and stored as its exact
      // text, blanks inside included.
      if (keep_text_from_ > 0 && depth >= keep_text_from_) {
        std::size_t start = i_;
        if (!skip_value(depth)) return false;
        out = Written{std::string(s_.substr(start, i_ - start))};
        return true;
      }
      break;
    default:
      break;
  }
  switch (c) {
    case '[': {
      if (depth + 1 >= kMaxDepth) return syntax("recursion limit exceeded");
      eat();
      Array arr;
      bool first = true, more = false;
      while (true) {
        if (!next_element(first, more)) return false;
        if (!more) break;
        Value e;
        if (!parse_value(e, depth + 1)) return false;
        arr.push_back(std::move(e));
      }
      if (!end_seq()) return false;
      out = std::move(arr);
      return true;
    }
    case '{': {
      if (depth + 1 >= kMaxDepth) return syntax("recursion limit exceeded");
      eat();
      Object obj;
      // Member values go one level deeper; every key is accepted as read, and duplicates are
      // settled below.
      bool ok = walk_members([](const std::string&) { return true; },
                             [&](std::string key) {
                               Value e;
                               if (!parse_value(e, depth + 1)) return false;
                               obj.emplace_back(std::move(key), std::move(e));
                               return true;
                             });
      if (!ok) return false;
      // Sorting keeps equal keys in their order, so the last of each run is the one that wins;
      // found this way, duplicates cost one pass instead of a search per key.
      std::stable_sort(obj.begin(), obj.end(),
                       [](const auto& x, const auto& y) { return x.first < y.first; });
      // Compacts in place, keeping the last of each run of equal keys; e.g. keys b, a, b sort to
      // a, b (first), b (second), and only a and the second b stay.
      std::size_t kept = 0;
      for (std::size_t k = 0; k < obj.size(); ++k) {
        if (k + 1 < obj.size() && obj[k + 1].first == obj[k].first) continue;
        if (kept != k) obj[kept] = std::move(obj[k]);
        ++kept;
      }
      obj.resize(kept);
      out = std::move(obj);
      return true;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!parse_number(n)) return false;
        out = n;
        return true;
      }
      return syntax("expected value");
  }
}

// The same checks as parse_value, keeping nothing of objects and arrays.
bool Reader::skip_value(int depth) {
  int c = peek_ws();
  if (c == '[') {
    if (depth + 1 >= kMaxDepth) return syntax("recursion limit exceeded");
    eat();
    bool first = true, more = false;
    while (true) {
      if (!next_element(first, more)) return false;
      if (!more) break;
      if (!skip_value(depth + 1)) return false;
    }
    return end_seq();
  }
  if (c == '{') {
    if (depth + 1 >= kMaxDepth) return syntax("recursion limit exceeded");
    eat();
    return walk_members([](const std::string&) { return true; },
                        [&](const std::string&) { return skip_value(depth + 1); });
  }
  // Scalars are read the normal way and thrown away, so their errors match those of parse_value.
  Value scalar;
  return parse_value(scalar, depth);
}

// Reads at the reader's current depth, so a value inside begin_seq or read_struct counts toward
// the 128 limit.
bool Reader::read_value(Value& out) { return parse_value(out, depth_); }

bool Reader::read_string(std::string& out) {
  if (failed()) return false;
  int c = peek_ws();
  if (c == -1) return syntax("EOF while parsing a value");
  // invalid_type reads the value to name it; e.g. 5 where a string was expected gives "invalid
  // type: integer `5`, expected a string".
  if (c != '"') return invalid_type("a string");
  eat();
  return parse_string_raw(out);
}

bool Reader::read_number(Number& out, std::string_view expected) {
  if (failed()) return false;
  int c = peek_ws();
  if (c == -1) return syntax("EOF while parsing a value");
  if (c != '-' && (c < '0' || c > '9')) return invalid_type(expected);
  return parse_number(out);
}

bool Reader::read_f64(double& out) {
  Number n;
  if (!read_number(n, "f64")) return false;
  out = n.as_f64();
  return true;
}

// A fraction is the wrong type for an unsigned reader; a negative or too large integer the
// wrong value.
bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  Number n;
  if (!read_number(n, expected)) return false;
  // For u32, 4294967296 and -1 are invalid values, while 1.5 or an integer too large for 64 bits
  // (parsed as a float) is an invalid type.
  if (n.kind == Number::Kind::U64 && n.u <= max) {
    out = n.u;
    return true;
  }
  bool fraction = n.kind == Number::Kind::F64 || n.kind == Number::Kind::F32;
  return syntax_here(std::string(fraction ? "invalid type: " : "invalid value: ") + unexpected_number(n) +
                     ", expected " + std::string(expected));
}

bool Reader::read_u64(std::uint64_t& out) { return read_unsigned(out, UINT64_MAX, "u64"); }

bool Reader::read_u32(std::uint32_t& out) {
  std::uint64_t v = 0;
  if (!read_unsigned(v, UINT32_MAX, "u32")) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool Reader::read_bool(bool& out) {
  if (failed()) return false;
  int c = peek_ws();
  if (c == -1) return syntax("EOF while parsing a value");
  // out is set before the rest of the literal is checked, so it may change even when the call
  // fails.
  if (c == 't') {
    eat();
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    eat();
    out = false;
    return parse_ident("alse");
  }
  return invalid_type("a boolean");
}

bool Reader::read_optional_string(std::optional<std::string>& out) {
  if (failed()) return false;
  // Only 'n' takes the null path, and "nux" then fails with the error of parse_ident rather than
  // with a type error.
  if (peek_ws() == 'n') {
    eat();
    if (!parse_ident("ull")) return false;
    out.reset();
    return true;
  }
  std::string s;
  if (!read_string(s)) return false;
  out = std::move(s);
  return true;
}

// Called before every element and once more at ']'. The first call only checks that something
// other than ']' follows, and later calls require and consume a comma. ']' itself is left for
// end_seq.
bool Reader::next_element(bool& first, bool& has_next) {
  if (failed()) return false;
  int c = peek_ws();
  if (c == -1) return syntax("EOF while parsing a list");
  if (c == ']') {
    has_next = false;
    return true;
  }
  if (first) {
    first = false;
    has_next = true;
    return true;
  }
  if (c != ',') return syntax("expected `,` or `]`");
  eat();
  int n = peek_ws();
  if (n == ']') return syntax("trailing comma");
  if (n == -1) return syntax("EOF while parsing a value");
  has_next = true;
  return true;
}

bool Reader::begin_seq(std::string_view expected) {
  if (failed()) return false;
  int c = peek_ws();
  if (c == -1) return syntax("EOF while parsing a value");
  if (c != '[') return invalid_type(expected);
  // depth_ counts the arrays and objects opened through begin_seq and read_struct.
  if (depth_ + 1 >= kMaxDepth) return syntax("recursion limit exceeded");
  ++depth_;
  eat();
  return true;
}

bool Reader::end_seq() {
  if (failed()) return false;
  int c = peek_ws();
  if (c == ']') {
    eat();
    if (depth_ > 0) --depth_;
    return true;
  }
  // A comma here means the array held more than the record reader took; a ',' followed by ']' is
  // still reported as a trailing comma.
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return syntax("trailing comma");
    return syntax("trailing characters");
  }
  if (c == -1) return syntax("EOF while parsing a list");
  return syntax("trailing characters");
}

bool Reader::end_map() {
  if (failed()) return false;
  int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return syntax("trailing comma");
  if (c == -1) return syntax("EOF while parsing an object");
  return syntax("trailing characters");
}

// After a record's own error (missing or duplicate field, wrong length) the enclosing
// brackets are still consumed where possible; the error's place is taken after that.
void Reader::end_map_after_error() {
  if (peek_ws() == '}') eat();
  fix_position();
}

void Reader::end_seq_after_error() {
  if (peek_ws() == ']') eat();
  fix_position();
}

bool Reader::read_seq(const std::function<bool(Reader&)>& element) {
  // A list of any length; element must consume exactly one element and leave the cursor before the
  // next comma or ']'.
  if (!begin_seq("a sequence")) return false;
  bool first = true, more = false;
  while (true) {
    if (!next_element(first, more)) return false;
    if (!more) break;
    if (!element(*this)) return false;
  }
  return end_seq();
}

bool Reader::read_struct(std::string_view expected, const std::vector<Field>& fields) {
  if (failed()) return false;
  int c = peek_ws();
  if (c == -1) return syntax("EOF while parsing a value");
  if (c == '[') {
    if (!begin_seq(expected)) return false;
    bool first = true, more = false;
    // Array form: exactly fields.size() values in declared order, optional fields included; e.g.
    // [1] for a record of two fields gives "invalid length 1, expected struct Word with 2
    // elements".
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (!next_element(first, more)) return false;
      if (!more) {
        // The place is left at 0 here so that end_seq_after_error can set it after the ']'.
        err_ =
            Error{"invalid length " + std::to_string(k) + ", expected " + std::string(expected) + " with " +
                      std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements"),
                  0, 0};
        end_seq_after_error();
        return false;
      }
      if (!fields[k].read(*this)) return false;
    }
    return end_seq();
  }
  if (c != '{') return invalid_type(expected);
  if (depth_ + 1 >= kMaxDepth) return syntax("recursion limit exceeded");
  ++depth_;
  eat();
  std::vector<bool> seen(fields.size(), false);
  std::size_t idx = 0;
  // The last field with a matching name takes the index; unknown names leave idx at fields.size(),
  // and their values are parsed and dropped.
  auto key = [&](const std::string& name) {
    idx = fields.size();
    for (std::size_t k = 0; k < fields.size(); ++k)
      if (fields[k].name == name) idx = k;
    if (idx < fields.size() && seen[idx]) {
      err_ = Error{"duplicate field `" + name + "`", 0, 0};
      end_map_after_error();
      return false;
    }
    return true;
  };
  auto value = [&](const std::string&) {
    if (idx == fields.size()) {
      Value ignored;
      return parse_value(ignored, depth_);
    }
    // Marked before the read, so a second occurrence of this key fails as a duplicate instead of
    // overwriting the first.
    seen[idx] = true;
    return fields[idx].read(*this);
  };
  if (!walk_members(key, value)) return false;
  // depth_ is lowered only on success; after any failure the reader stays failed anyway.
  --depth_;
  // Missing fields are checked after the '}' was eaten, so the error points past the object.
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (!seen[k] && !fields[k].optional) {
      err_ = Error{"missing field `" + std::string(fields[k].name) + "`", 0, 0};
      fix_position();
      return false;
    }
  }
  return true;
}

bool Reader::end() {
  if (failed()) return false;
  if (peek_ws() != -1) return syntax("trailing characters");
  return true;
}

bool Reader::peek_null() { return !failed() && peek_ws() == 'n'; }

bool parse(std::string_view text, Value& out, Error& err) {
  Reader r(text);
  // end() refuses anything but blanks after the value, so "1 2" fails.
  if (r.read_value(out) && r.end()) return true;
  err = *r.error();
  return false;
}

bool parse_keeping_text(std::string_view text, int depth, Value& out, Error& err) {
  Reader r(text);
  // A depth of 0 keeps nothing, since parse_value keeps text only when keep_text_from_ is above 0;
  // a depth of 1 keeps each member or element of the top value as text.
  r.keep_text_from_ = depth;
  if (r.read_value(out) && r.end()) return true;
  err = *r.error();
  return false;
}

Value expanded(Value v) {
  if (const auto* kept = std::get_if<Written>(&v.v)) {
    Value out;
    Error err;
    // A kept text that fails to parse is returned unchanged, as Written.
    if (parse(kept->text, out, err)) return out;
  }
  return v;
}

bool read_from_value(const Value& v, const std::function<bool(Reader&)>& read, Error& err) {
  const auto* kept = std::get_if<Written>(&v.v);
  // A kept text is read in place; any other value is first written compactly, so its objects reach
  // the reader in their stored order.
  std::string text = kept ? std::string() : to_string(v);
  Reader r(kept ? std::string_view(kept->text) : std::string_view(text));
  if (read(r) && r.end()) return true;
  err = *r.error();
  // The text read is not the caller's document, so a line and column would point into the wrong
  // text; both are dropped.
  err.line = err.column = 0;
  return false;
}

}  // namespace quillet::json
