#pragma once

// A decimal whole number that fills its text: no sign, no space, nothing after the digits,
// and within N's range. Header values and their parts are read this way.

#include <charconv>
#include <string_view>
#include <system_error>

namespace quillet {

template <class N>
bool whole_number(std::string_view s, N& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

}  // namespace quillet
