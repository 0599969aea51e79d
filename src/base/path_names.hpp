#pragma once

// File-name arithmetic on path texts, by path components: repeated separators, a separator
// at the end and "." after the first component are ignored; ".." and links are never
// resolved. Nothing here touches the disk.

#include <optional>
#include <string>
#include <string_view>

namespace quillet::path_names {

// The last component when it is a normal name (not the root, ".", ".." or nothing).
std::optional<std::string_view> file_name(std::string_view path);
// The path without its last component, trailing separators and "." dropped; none for the
// root and the empty path ("clip.mp4" gives the empty path).
std::optional<std::string_view> parent(std::string_view path);
// A name without its extension, the part after its last dot; a name without a dot or
// whose only dot leads ("clip", ".mov") is its own stem.
std::string_view file_stem(std::string_view name);
// The path with its file name replaced by `name`, or `name` appended as a further
// component when the path has no file name.
std::string with_file_name(std::string_view path, std::string_view name);
// The path with its file name's extension replaced by `ext` (a dot and `ext` appended when
// there is none); unchanged when the path has no file name.
std::string with_extension(std::string_view path, std::string_view ext);
// Equal component by component, letters compared exactly.
bool same_path(std::string_view a, std::string_view b);

}  // namespace quillet::path_names
