#pragma once

// The one string escaper of the JSON module, for the writer's literals and the strings the
// reader's error texts quote.

#include <string>
#include <string_view>

namespace quillet::json {

// Json: quote, backslash, \b \f \n \r \t by name, other control bytes as \u00XX.
// ErrorText: quote, backslash, \n \r \t \0 by name, other control bytes and DEL as \u{X}.
enum class Escapes { Json, ErrorText };

// Appends `s` escaped, without the surrounding quotes.
void append_escaped(std::string& out, std::string_view s, Escapes style);

}  // namespace quillet::json
