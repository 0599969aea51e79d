/*
 * Interface files built into the executable are found by a binary search on their path and
 * Brotli-decoded afresh on each request. The script hashes for a page's security policy are
 * gathered, and a content type is chosen from a path's suffix.
 */
#include "shell/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace quillet {

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t old = out.size();
    // Each round adds at least 64 KiB and otherwise doubles the buffer: 64 KiB, then 128 KiB in
    // all, then 256 KiB. The unused tail is trimmed after each call.
    out.resize(old + std::max<std::size_t>(65536, old));
    std::size_t avail_out = out.size() - old;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + old);
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.resize(out.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  // Trailing bytes after the stream mean it is not what the build wrote.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> EmbeddedFiles::get(std::string_view path) const {
  // lower_bound needs files sorted by path; the exact comparison after it rejects the nearest
  // larger path.
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files.end() || it->path != path) return std::nullopt;
  return brotli_decompress(it->data, it->size);
}

// A page with no entry still gets the global hashes.
std::vector<std::string> EmbeddedFiles::script_hashes(std::string_view page) const {
  std::vector<std::string> out;
  for (const auto& p : page_hashes)
    if (p.page == page)
      for (auto h : p.hashes) out.emplace_back(h);
  for (auto h : global_hashes) out.emplace_back(h);
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".css", "text/css"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},        {".svg", "image/svg+xml"},
      {".png", "image/png"},    {".json", "application/json"}, {".ico", "image/x-icon"},
  };
  // The first matching suffix wins, and the match is case-sensitive, so "logo.PNG" gets
  // application/octet-stream.
  for (const auto& k : kinds)
    if (path.ends_with(k.ext)) return k.type;
  return "application/octet-stream";
}

}  // namespace quillet
