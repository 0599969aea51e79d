#pragma once

// One JSON reader and writer for the whole back end.
//
// `Value` is a generic document (objects parsed from text keep their keys in ascending
// byte order, the last of duplicate keys winning; objects built in code keep the order
// they were built in). `Reader` is a strict pull reader whose errors carry the texts
// and positions the interface and the file formats rely on; records are read through
// `read_struct`, which accepts an object or an array of the record's values.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillet::json {

struct Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>;

// A number keeps its kind: non-negative integer, negative integer or float. A float made
// from a 32-bit value is written at that precision; the reader never makes one.
struct Number {
  enum class Kind { U64, I64, F64, F32 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  static Number from_u64(std::uint64_t v) { return {Kind::U64, v, 0, 0}; }
  static Number from_i64(std::int64_t v) {
    return v >= 0 ? from_u64(static_cast<std::uint64_t>(v)) : Number{Kind::I64, 0, v, 0};
  }
  static Number from_f64(double v) { return {Kind::F64, 0, 0, v}; }
  static Number from_f32(float v) { return {Kind::F32, 0, 0, v}; }
  double as_f64() const;
  bool operator==(const Number& o) const;
};

// JSON text already written by this writer, put out as it stands (a reply passed on).
struct Written {
  std::string text;
  bool operator==(const Written&) const = default;
};

struct Value {
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object, Written> v;

  Value() : v(nullptr) {}
  Value(std::nullptr_t) : v(nullptr) {}
  Value(bool b) : v(b) {}
  Value(Number n) : v(n) {}
  Value(int n) : v(Number::from_i64(n)) {}
  Value(std::int64_t n) : v(Number::from_i64(n)) {}
  Value(std::uint64_t n) : v(Number::from_u64(n)) {}
  Value(std::uint32_t n) : v(Number::from_u64(n)) {}
  Value(double d) : v(Number::from_f64(d)) {}
  Value(float f) : v(Number::from_f32(f)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
  // null when absent.
  Value(std::optional<std::string> s) : v(nullptr) {
    if (s) v = std::move(*s);
  }
  Value(Array a) : v(std::move(a)) {}
  Value(Object o) : v(std::move(o)) {}
  Value(Written w) : v(std::move(w)) {}

  bool is_null() const { return v.index() == 0; }
  const bool* as_bool() const { return std::get_if<bool>(&v); }
  const Number* as_number() const { return std::get_if<Number>(&v); }
  const std::string* as_string() const { return std::get_if<std::string>(&v); }
  const Array* as_array() const { return std::get_if<Array>(&v); }
  const Object* as_object() const { return std::get_if<Object>(&v); }
  Array* as_array() { return std::get_if<Array>(&v); }
  Object* as_object() { return std::get_if<Object>(&v); }
  // Member lookup on an object; null when absent or not an object.
  const Value* get(std::string_view key) const;

  bool operator==(const Value& o) const { return v == o.v; }
};

// Sorts the members of every object, at every depth, by ascending byte order of keys.
void sort_keys(Value& v);

// ---- Writing -------------------------------------------------------------------------

// Shortest decimal that reads back as the same 64-bit value, whole values with ".0",
// "null" when not finite.
std::string format_f64(double d);
// The same at 32-bit precision (the nearest float to one third gives 0.33333334).
std::string format_f32(float f);
// A JSON string literal: quote, backslash and control characters escaped, invalid UTF-8
// replaced by U+FFFD, the rest as is.
std::string quote(std::string_view s);

std::string to_string(const Value& v);         // compact
std::string to_pretty_string(const Value& v);  // two-space indent, no trailing line feed
// The pretty form of `v` as a value nested `level` deep, for documents written in pieces.
void append_pretty(std::string& out, const Value& v, int level);

// ---- Reading -------------------------------------------------------------------------

struct Error {
  std::string message;
  std::size_t line = 0;  // 0: no position
  std::size_t column = 0;
  // "message at line L column C", or the message alone without a position.
  std::string to_string() const;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // The first error met; every reading call returns false once it is set.
  const std::optional<Error>& error() const { return err_; }
  bool failed() const { return err_.has_value(); }

  // Generic value (objects sorted, duplicate keys: last wins).
  bool read_value(Value& out);
  bool read_string(std::string& out);  // expected "a string"
  bool read_f64(double& out);          // any number; expected "f64"
  bool read_u32(std::uint32_t& out);
  bool read_u64(std::uint64_t& out);
  bool read_bool(bool& out);  // expected "a boolean"
  // null gives none, any other value must be a string.
  bool read_optional_string(std::optional<std::string>& out);
  // A list whose elements are read by `element` (called once per element).
  bool read_seq(const std::function<bool(Reader&)>& element);

  // Only blanks may follow the document.
  bool end();
  // Whether the next value is null (nothing is consumed), for members that may be null.
  bool peek_null();

  // --- lower level, for record readers ---
  struct Field {
    std::string_view name;
    std::function<bool(Reader&)> read;
    bool optional = false;  // absent from an object is fine (array form still needs it)
  };
  // A record as an object (members in any order, others skipped) or as an array of its
  // values in declared order. `expected` names it as in "struct Word".
  bool read_struct(std::string_view expected, const std::vector<Field>& fields);

  // Begins and ends a manually walked array ('[' ... ']').
  bool begin_seq(std::string_view expected);
  bool end_seq();

  // An error of the caller's own, at the consumed position.
  bool fail_custom(std::string msg);

 private:
  struct Pos {
    std::size_t line, column;
  };
  Pos position_of(std::size_t index) const;
  Pos position() const { return position_of(i_); }
  Pos peek_position() const { return position_of(std::min(s_.size(), i_ + 1)); }
  int peek_ws();  // skips blanks; next byte or -1
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  void eat() { ++i_; }
  bool syntax(std::string msg);  // at peek position
  bool syntax_here(std::string msg);
  bool parse_ident(std::string_view rest);
  bool parse_string_raw(std::string& out);  // after the opening quote was eaten
  bool parse_number(Number& out);           // at the first byte of a number
  // Any number, else an "invalid type" error naming `expected`.
  bool read_number(Number& out, std::string_view expected);
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  bool parse_value(Value& out, int depth);
  // The members of an object whose '{' was just read, through its '}': `key` sees each key
  // as soon as it is read and may refuse it, `value` then reads the member's value.
  template <class Key, class Val>
  bool walk_members(Key&& key, Val&& value);
  // Inside an array: whether another element follows (consumes the comma). `first`
  // starts true for each array.
  bool next_element(bool& first, bool& has_next);
  // Reads the value in the way to name it in an "invalid type" error: "null", "boolean
  // `true`", "string \"x\"", "integer `5`", "floating point `1.5`", "sequence" or "map".
  bool invalid_type(std::string_view expected);
  void end_map_after_error();
  void end_seq_after_error();
  bool end_map();
  void fix_position();
  bool skip_value(int depth);
  friend bool parse_keeping_text(std::string_view text, int depth, Value& out, Error& err);

  std::string_view s_;
  std::size_t i_ = 0;
  std::optional<Error> err_;
  int depth_ = 0;
  int keep_text_from_ = 0;  // 0: build every value
};

// Parses a whole document into a value.
bool parse(std::string_view text, Value& out, Error& err);

// The same, except that objects and arrays nested `depth` levels deep or more (the top value
// is level 0) are checked and kept as their own text, a `Written` value: a large argument is
// then read once, by its record's reader, instead of being built as a tree first.
bool parse_keeping_text(std::string_view text, int depth, Value& out, Error& err);
// `v` itself, or the tree of a kept text.
Value expanded(Value v);

// Reads a record from a value by writing it out and reading it back with the strict reader
// (so every record has one set of reading rules); a kept text is read as it stands. The
// error has no position.
bool read_from_value(const Value& v, const std::function<bool(Reader&)>& read, Error& err);

}  // namespace quillet::json
