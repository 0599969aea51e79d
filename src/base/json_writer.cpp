// The writer: compact and indented text of a value, numbers in their kind's form, strings
// always valid UTF-8.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/json.hpp"
#include "base/json_escape.hpp"
#include "base/utf8.hpp"

namespace quillet::json {

namespace {

// Digits and decimal exponent of the shortest round-trip form, as to_chars gives them.
template <class F>
void shortest_digits(F v, std::string& digits, int& exp10) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sv(buf, static_cast<std::size_t>(res.ptr - buf));
  auto epos = sv.find('e');
  std::string_view mant = sv.substr(0, epos);
  // The exponent follows the 'e' with its sign, and atoi reads "+03" as 3 and "-05" as -5.
  int e = std::atoi(std::string(sv.substr(epos + 1)).c_str());
  digits.clear();
  for (char c : mant)
    if (c >= '0' && c <= '9') digits += c;
  // d.ddd e E  ->  digits x 10^(E - (len-1))
  exp10 = e - static_cast<int>(digits.size() - 1);
}

// Plain decimals while the point falls within `max_kk` digits (and up to four zeros after
// it), scientific notation without a plus sign otherwise; whole values end in ".0".
template <class F>
std::string pretty_float(F v, int max_kk) {
  // NaN and the infinities have no JSON form, so they are written as null.
  if (!std::isfinite(v)) return "null";
  std::string out;
  // Testing signbit rather than v < 0 keeps the sign of negative zero, so -0.0 prints as "-0.0".
  if (std::signbit(v)) {
    out += '-';
    v = -v;
  }
  if (v == 0) return out + "0.0";
  std::string d;
  int k;
  shortest_digits(v, d, k);
  int length = static_cast<int>(d.size());
  // kk is where the decimal point falls, counted from the first digit: for 1234.5, kk = 5 + (-1) =
  // 4.
  int kk = length + k;
  // Whole values get their zeros written out: 1e3 gives d "1", k 3, kk 4, then "1000.0".
  if (k >= 0 && kk <= max_kk) {
    out += d;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_kk) {
    out += d.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else {
    out += d[0];
    if (length > 1) {
      out += '.';
      out += d.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

void append_number(std::string& out, const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64:
      out += std::to_string(n.u);
      break;
    case Number::Kind::I64:
      out += std::to_string(n.i);
      break;
    case Number::Kind::F64:
      // Integer kinds print exactly through to_string. F32 is narrowed back to float first, so its
      // shortest float digits are used, and 0.1f prints "0.1" rather than the longer digits of its
      // double value.
      out += format_f64(n.f);
      break;
    case Number::Kind::F32:
      out += format_f32(static_cast<float>(n.f));
      break;
  }
}

void append_quoted(std::string& out, std::string_view s) {
  // JSON text is UTF-8: bytes that are not (a path's raw name) go out as U+FFFD.
  if (!is_valid_utf8(s)) {
    // The replaced text goes through this function again, so it is checked once more before
    // quoting.
    append_quoted(out, utf8_lossy(s));
    return;
  }
  out += '"';
  append_escaped(out, s, Escapes::Json);
  out += '"';
}

void write_compact(std::string& out, const Value& v) {
  // The variant's alternatives are, in index order, null, bool, Number, string, Array, Object and
  // Written. No whitespace is written between tokens.
  switch (v.v.index()) {
    case 0:
      out += "null";
      break;
    case 1:
      out += std::get<bool>(v.v) ? "true" : "false";
      break;
    case 2:
      append_number(out, std::get<Number>(v.v));
      break;
    case 3:
      append_quoted(out, std::get<std::string>(v.v));
      break;
    case 4: {
      out += '[';
      bool first = true;
      for (const auto& e : std::get<Array>(v.v)) {
        if (!first) out += ',';
        first = false;
        write_compact(out, e);
      }
      out += ']';
      break;
    }
    case 5: {
      out += '{';
      bool first = true;
      // Members are written in their stored order; keys are not sorted or deduplicated here
      // (sort_keys does the sorting).
      for (const auto& [k, e] : std::get<Object>(v.v)) {
        if (!first) out += ',';
        first = false;
        append_quoted(out, k);
        out += ':';
        write_compact(out, e);
      }
      out += '}';
      break;
    }
    case 6:
      // Written text is copied verbatim, with no escaping or checking.
      out += std::get<Written>(v.v).text;
      break;
  }
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

void write_pretty(std::string& out, const Value& v, int level) {
  // Each nested line is indented two spaces per level. An element starts on its parent's line, so
  // {"a":[1]} at level 0 becomes "{\n  \"a\": [\n    1\n  ]\n}".
  if (const auto* a = v.as_array()) {
    if (a->empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& e : *a) {
      // The separator goes before each element after the first, so no comma trails the last one.
      out += first ? "\n" : ",\n";
      first = false;
      indent(out, level + 1);
      write_pretty(out, e, level + 1);
    }
    out += '\n';
    indent(out, level);
    out += ']';
  } else if (const auto* o = v.as_object()) {
    if (o->empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [k, e] : *o) {
      out += first ? "\n" : ",\n";
      first = false;
      indent(out, level + 1);
      append_quoted(out, k);
      out += ": ";
      write_pretty(out, e, level + 1);
    }
    out += '\n';
    indent(out, level);
    out += '}';
  } else {
    write_compact(out, v);
  }
}

}  // namespace

double Number::as_f64() const {
  switch (kind) {
    case Kind::U64:
      // Integers above 2^53 may round when converted to double.
      return static_cast<double>(u);
    case Kind::I64:
      return static_cast<double>(i);
    case Kind::F64:
    case Kind::F32:
      return f;
  }
  return 0;
}

// Different kinds never compare equal, so U64 1 != I64 1. Floats use ==, so NaN differs from
// itself and 0.0 equals -0.0.
bool Number::operator==(const Number& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::U64:
      return u == o.u;
    case Kind::I64:
      return i == o.i;
    case Kind::F64:
    case Kind::F32:
      return f == o.f;
  }
  return false;
}

// A linear scan: the first match wins when keys repeat, and non-objects give null.
const Value* Value::get(std::string_view key) const {
  if (const auto* o = as_object())
    for (const auto& [k, e] : *o)
      if (k == key) return &e;
  return nullptr;
}

void sort_keys(Value& v) {
  if (auto* a = v.as_array()) {
    for (auto& e : *a) sort_keys(e);
  } else if (auto* o = v.as_object()) {
    // The stable sort keeps duplicate keys in their original order; keys compare bytewise.
    std::stable_sort(o->begin(), o->end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& [k, e] : *o) sort_keys(e);
  }
}

// A double prints plainly up to 16 integer digits: 1e15 gives "1000000000000000.0", while 1e16 (kk
// 17) gives "1e16".
std::string format_f64(double d) { return pretty_float(d, 16); }
std::string format_f32(float f) { return pretty_float(f, 13); }

void append_escaped(std::string& out, std::string_view s, Escapes style) {
  const bool json = style == Escapes::Json;
  for (unsigned char c : s) {
    const char* named = nullptr;
    switch (c) {
      case '"':
        named = "\\\"";
        break;
      case '\\':
        named = "\\\\";
        break;
      case '\n':
        named = "\\n";
        break;
      case '\r':
        named = "\\r";
        break;
      case '\t':
        named = "\\t";
        break;
      case '\b':
        named = json ? "\\b" : nullptr;
        break;
      case '\f':
        named = json ? "\\f" : nullptr;
        break;
      case '\0':
        named = json ? nullptr : "\\0";
        break;
    }
    if (named) {
      out += named;
    } else if (c < 0x20 || (!json && c == 0x7f)) {
      char buf[12];
      std::snprintf(buf, sizeof buf, json ? "\\u%04x" : "\\u{%x}", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string quote(std::string_view s) {
  std::string out;
  // The extra two bytes are room for the quotes.
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

std::string to_string(const Value& v) {
  std::string out;
  write_compact(out, v);
  return out;
}

std::string to_pretty_string(const Value& v) {
  std::string out;
  write_pretty(out, v, 0);
  return out;
}

// The first line is not indented, since the caller has already placed it; level only sets the
// indentation of the nested lines and the closing bracket.
void append_pretty(std::string& out, const Value& v, int level) { write_pretty(out, v, level); }

}  // namespace quillet::json
