#pragma once

// UTF-8 text checks for bytes that come from files, paths and the tools' output.

#include <string>
#include <string_view>

namespace quillet {

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Unicode white space removed at both ends.
std::string trim_unicode(std::string_view s);

}  // namespace quillet
