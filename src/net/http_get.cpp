/*
 * Runs one blocking HTTP GET through a libcurl easy handle and reports to the caller through the
 * request's on_head, on_body and keep_going callbacks. http_get sets up the handle and registers
 * three static callbacks, each given the local Transfer as its user data. header_cb collects
 * Location and Content-Range for each head and, at the blank line that ends the final head, calls
 * head(), which hands the status and an HttpHead to on_head. write_cb passes body pieces to
 * on_body, and progress_cb polls keep_going. A callback that answers false sets out.stopped and
 * aborts libcurl. head() runs at most once, guarded by out.head_seen.
 */
#include "net/http_get.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <string_view>

#include "base/thread_role.hpp"

namespace quillet {

namespace {

// Unlisted codes give nullptr, which status_with_reason shows as a placeholder.
const char* reason_phrase(long code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return nullptr;
  }
}

void curl_init_once() {
  // curl_global_init is not thread-safe, and downloads may run on several threads, so it runs once
  // for the whole process.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// True when `line` is the header `name` (lower case), and its trimmed value then.
bool header_value(std::string_view line, std::string_view name, std::string& value) {
  // The colon must follow the name directly. For example, "Content-Range: bytes 0-9/10\r\n" with
  // "content-range" matches and yields "bytes 0-9/10". Only the line is lowered, so `name` must be
  // lower case.
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  std::string_view v = line.substr(name.size() + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
    v.remove_suffix(1);
  value = std::string(v);
  return true;
}

struct Transfer {
  const HttpGet& req;
  CURL* curl = nullptr;
  HttpOutcome out;
  // Reset at each status line, so the Location of a redirect does not carry over into the next
  // head.
  bool location_seen = false;  // in the head being read
  std::string content_range;   // of the head being read

  bool head() {
    out.head_seen = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    // libcurl gives -1 when the length is unknown, and content_length is then left unset.
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    HttpHead h;
    if (length >= 0) h.content_length = static_cast<std::uint64_t>(length);
    h.content_range = content_range;
    // A false answer from on_head stops the transfer: the calling callback then returns 0, which
    // libcurl treats as an abort.
    if (req.on_head && !req.on_head(code, h)) out.stopped = true;
    return !out.stopped;
  }

  static std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    std::string_view line(data, len);
    std::string value;
    // Each status line starts a new head, for example after a redirect or a 100 Continue, so the
    // state kept for each head is reset here.
    if (line.starts_with("HTTP/")) {
      t->location_seen = false;
      t->content_range.clear();
    } else if (header_value(line, "location", value)) {
      t->location_seen = true;
    } else if (header_value(line, "content-range", value)) {
      t->content_range = value;
    }
    bool blank = line == "\r\n" || line == "\n";
    // Non-blank lines, and every head after the one already reported, pass through untouched.
    if (!blank || t->out.head_seen) return len;
    // The end of a head: the final one unless it is 1xx or a redirect libcurl follows (libcurl
    // works out the next address only after this callback, so the Location header decides).
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    // A 100 head is skipped, and so is a 302 with a Location, which libcurl follows. A 304 without
    // a Location is reported as the final head.
    if (code < 200 || (code / 100 == 3 && t->location_seen)) return len;
    // Returning anything other than `len` makes libcurl end the transfer with a write error.
    return t->head() ? len : 0;
  }

  static std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    // Reports the head here if body bytes arrive before head() has run from header_cb.
    if (!t->out.head_seen && !t->head()) return 0;
    if (t->req.on_body && !t->req.on_body(data, len)) {
      t->out.stopped = true;
      return 0;
    }
    return len;
  }

  static int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // With no keep_going set, the transfer always continues. A nonzero return aborts it.
    if (!t->req.keep_going || t->req.keep_going()) return 0;
    t->out.stopped = true;
    return 1;
  }
};

}  // namespace

std::string status_with_reason(long code) {
  const char* phrase = reason_phrase(code);
  return std::to_string(code) + " " + (phrase ? phrase : "<unknown status code>");
}

HttpOutcome http_get(const HttpGet& request) {
  assert_may_block();
  curl_init_once();
  // Aggregate order: req, curl, out, location_seen, content_range.
  Transfer t{request, nullptr, {}, false, {}};
  CURL* curl = curl_easy_init();
  if (!curl) {
    t.out.error = "could not create an HTTP client";
    return t.out;
  }
  t.curl = curl;
  // Must outlive curl_easy_perform. It is zeroed so that an empty buffer means libcurl wrote no
  // message.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Only web addresses, also after a redirect: a file: or other scheme is never fetched.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.c_str());
  // A value of zero or less leaves libcurl's own default in place.
  if (request.connect_timeout_ms > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  // Both values are needed: libcurl gives up once the rate stays below low_speed_bytes per second
  // for low_speed_seconds.
  if (request.low_speed_bytes > 0 && request.low_speed_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.low_speed_seconds);
  }
  if (request.total_timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Follows at most 10 redirects.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts, which matters when transfers run on several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::write_cb);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Called while idle too, so that a stalled server can be left.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::progress_cb);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // Blocks this thread, and every callback runs on it.
  CURLcode rc = curl_easy_perform(curl);
  // An empty body calls no write callback: the head is reported here then.
  if (rc == CURLE_OK && !t.out.head_seen) t.head();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  // A transfer stopped by a callback carries no error text, because the caller's own state says
  // why it stopped. `ok` stays false.
  if (t.out.stopped) return t.out;
  if (rc != CURLE_OK) {
    // The error buffer's message is preferred when libcurl wrote one.
    t.out.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      std::string schemes = request.protocols;
      // For example, a protocols value of "http,https" becomes "http or https".
      for (std::size_t at; (at = schemes.find(',')) != std::string::npos;) schemes.replace(at, 1, " or ");
      t.out.error += " (only " + schemes + " addresses are fetched)";
    }
    return t.out;
  }
  // Set whenever libcurl finished, even for a non-2xx status. The status is for on_head to judge.
  t.out.ok = true;
  return t.out;
}

}  // namespace quillet
