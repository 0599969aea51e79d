// The reader's error texts: what it found, and where.

#include "base/json_error.hpp"

#include "base/json_escape.hpp"

namespace quillet::json {

namespace {

// Names a scalar the reader found instead of the expected type; invalid_type names '[' and '{'
// itself, so only null, booleans, strings and numbers get here.
std::string unexpected_scalar(const Value& v) {
  if (v.is_null()) return "null";
  if (const bool* b = v.as_bool()) return *b ? "boolean `true`" : "boolean `false`";
  if (const std::string* s = v.as_string()) {
    std::string out = "string \"";
    // ErrorText escaping keeps a newline or quote inside the string from breaking the message.
    append_escaped(out, *s, Escapes::ErrorText);
    return out + "\"";
  }
  return unexpected_number(*v.as_number());
}

}  // namespace

std::string Error::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string unexpected_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::I64:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::F64:
    case Number::Kind::F32:
      return "floating point `" + format_f64(n.f) + "`";
  }
  return {};
}

Reader::Pos Reader::position_of(std::size_t index) const {
  Pos p{1, 0};
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (s_[k] == '\n') {
      ++p.line;
      line_start = k + 1;
    }
  }
  p.column = index - line_start;
  return p;
}

bool Reader::syntax(std::string msg) {
  if (!err_) {
    // peek_position looks one byte ahead, so the column is the 1-based place of the unread byte at
    // the cursor; the position() call in syntax_here names the last byte consumed instead.
    auto p = peek_position();
    err_ = Error{std::move(msg), p.line, p.column};
  }
  return false;
}

bool Reader::syntax_here(std::string msg) {
  if (!err_) {
    auto p = position();
    err_ = Error{std::move(msg), p.line, p.column};
  }
  return false;
}

bool Reader::fail_custom(std::string msg) { return syntax_here(std::move(msg)); }

void Reader::fix_position() {
  if (err_ && err_->line == 0) {
    auto p = position();
    err_->line = p.line;
    err_->column = p.column;
  }
}

bool Reader::invalid_type(std::string_view expected) {
  std::string what;
  int c = peek_ws();
  if (c == '[') {
    what = "sequence";
  } else if (c == '{') {
    what = "map";
  } else {
    Value v;
    if (!parse_value(v, depth_)) return false;
    what = unexpected_scalar(v);
  }
  return syntax_here("invalid type: " + what + ", expected " + std::string(expected));
}

}  // namespace quillet::json
