#pragma once

// The built interface, compressed with Brotli into the executable, and the script hashes
// that the content security policy names. Files are decompressed afresh on every request.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct EmbeddedFile {
  std::string_view path;      // absolute within the application's origin, e.g. "/index.html"
  const unsigned char* data;  // one Brotli stream
  std::size_t size;
};

struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;  // one per inline script of the page
};

struct EmbeddedFiles {
  std::span<const EmbeddedFile> files;  // sorted by path
  std::span<const std::string_view> global_hashes;
  std::span<const PageScriptHashes> page_hashes;

  // The uncompressed bytes of the file with exactly this path; none when absent or when
  // its stream does not decode.
  std::optional<std::string> get(std::string_view path) const;
  // The page's own sources (when the page is known), then the global ones.
  std::vector<std::string> script_hashes(std::string_view page) const;
};

// Decodes one whole Brotli stream; none when it is not a valid one.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

// The content type of an embedded file, chosen by its extension.
std::string_view content_type_for(std::string_view path);

namespace ui_files {
// The table generated from the built interface.
EmbeddedFiles files();
}  // namespace ui_files

}  // namespace quillet
