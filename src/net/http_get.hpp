#pragma once

// One streamed HTTP(S) GET with the client's defaults (no user agent, no time-outs,
// redirects followed up to 10 hops, certificates checked), shared by the model download
// and the update client, which narrows the schemes and sets limits.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// What the final response head says beyond its status.
struct HttpHead {
  std::optional<std::uint64_t> content_length;
  std::string content_range;  // trimmed; empty when absent
};

struct HttpGet {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // The final response head (after redirects and 1xx). Returning false stops the transfer.
  std::function<bool(long status, const HttpHead& head)> on_head;
  // Each piece of the body, in order. Returning false stops the transfer.
  std::function<bool(const char* data, std::size_t n)> on_body;
  // Asked about once a second, also while nothing arrives. Returning false stops the transfer.
  std::function<bool()> keep_going;
  // The schemes fetched: the address's own, and those a redirect may lead to.
  std::string protocols = "http,https";
  std::string redirect_protocols = "http,https";
  // Limits, 0 for none: connecting; a transfer (the wait for the head included) slower than
  // `low_speed_bytes` a second for `low_speed_seconds`; the whole request.
  long connect_timeout_ms = 0;
  long low_speed_bytes = 0;
  long low_speed_seconds = 0;
  long total_timeout_ms = 0;
};

struct HttpOutcome {
  bool ok = false;         // the whole body arrived
  bool head_seen = false;  // on_head was called
  bool stopped = false;    // a callback stopped it
  std::string error;       // libcurl's text when not ok and not stopped
};

// Runs on the calling thread until the transfer ends.
HttpOutcome http_get(const HttpGet& request);

// "404 Not Found"; "<unknown status code>" in place of a phrase the code has none of.
std::string status_with_reason(long code);

}  // namespace quillet
