#include "models/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "models/files.hpp"

namespace quillet {

namespace fs = std::filesystem;

std::string model_base_url() {
  if (const char* v = std::getenv("QUILLET_MODEL_BASE_URL"); v && *v) return v;
  return DEFAULT_MODEL_BASE_URL;
}

CancelFlag register_download(AppState& state, const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lk(state.downloads_mutex);
  state.downloads[id] = flag;
  return flag;
}

void send_download_progress(const Channel& ch, std::uint64_t received, std::uint64_t total) {
  ch.send("{\"kind\":\"progress\",\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
          "}");
}

void send_download_done(const Channel& ch) { ch.send("{\"kind\":\"done\"}"); }

Result<std::string> sha256_file(const fs::path& path) {
  static std::once_flag once;
  std::call_once(once, [] {
    // Hashing needs no random source, so a failed start (there is none) does not matter here.
    if (sodium_init() < 0) return;
  });
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno);
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::vector<unsigned char> buf(1048576);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return error_from_errno(err);
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&st, buf.data(), static_cast<unsigned long long>(n));
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

namespace {

const char* reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer's state, shared with libcurl's callbacks on the thread that runs it. The
// partial file is already open (and locked) as `fd`.
struct Transfer {
  Transfer(const ModelInfo& r, int f, std::uint64_t e, CancelFlag c, Channel ch)
      : row(r), fd(f), existing(e), flag(std::move(c)), channel(std::move(ch)) {}
  const ModelInfo& row;
  int fd;
  std::uint64_t existing = 0;
  CancelFlag flag;
  Channel channel;
  CURL* curl = nullptr;

  bool head_seen = false;
  bool location_seen = false;  // in the head being read
  std::string content_range;   // of the head being read
  std::uint64_t received = 0;
  std::uint64_t since_last = 0;
  bool restart = false;         // a 206 for another offset: ask again from the start
  bool remove_partial = false;  // what arrived must not be kept
  std::optional<AppError> failure;  // set by a callback that stopped the transfer

  // The response head is in: check the status, position the partial file, first progress.
  bool on_head() {
    head_seen = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
      failure = AppError::other("The model server returned " + status_with_reason(code) + " for " +
                                std::string(row.filename));
      return false;
    }
    bool resume = existing > 0 && code == 206;
    // Bytes for another offset than the one asked for would be misplaced in the file.
    if (resume && !content_range_start_is(existing)) {
      restart = true;
      return false;
    }
    received = resume ? existing : 0;
    if (!resume && ::ftruncate(fd, 0) != 0) {
      failure = error_from_errno(errno);
      return false;
    }
    if (::lseek(fd, static_cast<off_t>(received), SEEK_SET) < 0) {
      failure = error_from_errno(errno);
      return false;
    }
    send_download_progress(channel, received, row.size_bytes);
    return true;
  }

  bool on_piece(const char* data, std::size_t n) {
    if (flag->load(std::memory_order_relaxed)) {
      failure = AppError::cancelled();
      return false;
    }
    // The catalogue knows the size: a host that sends more would fill the disk.
    if (n > row.size_bytes - std::min(received, row.size_bytes)) {
      failure = AppError::other("The model server sent more than the " + std::to_string(row.size_bytes) +
                                " bytes of " + std::string(row.filename));
      remove_partial = true;
      return false;
    }
    while (n > 0) {
      ssize_t w = ::write(fd, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        failure = error_from_errno(errno);
        return false;
      }
      data += w;
      n -= static_cast<std::size_t>(w);
      received += static_cast<std::uint64_t>(w);
      since_last += static_cast<std::uint64_t>(w);
    }
    if (since_last >= DOWNLOAD_PROGRESS_STEP) {
      since_last = 0;
      send_download_progress(channel, received, row.size_bytes);
    }
    return true;
  }

  static std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
      t->location_seen = false;
      t->content_range.clear();
    } else if (header_is(line, "location")) {
      t->location_seen = true;
    } else if (header_is(line, "content-range")) {
      t->content_range = std::string(line.substr(line.find(':') + 1));
    }
    bool blank = line == "\r\n" || line == "\n";
    if (!blank || t->head_seen) return len;
    // The end of a head: the final one unless it is 1xx or a redirect libcurl follows.
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || (code / 100 == 3 && t->location_seen)) return len;
    return t->on_head() ? len : 0;
  }

  static std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    if (!t->head_seen && !t->on_head()) return 0;
    return t->on_piece(data, len) ? len : 0;
  }

  // Called about once a second even while nothing arrives, so a stalled host can be left.
  static int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->flag->load(std::memory_order_relaxed)) return 0;
    t->failure = AppError::cancelled();
    return 1;
  }

  static bool header_is(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    return true;
  }

  // The first byte of " bytes 100-199/300", or -1 when the value is not of that form.
  static std::int64_t content_range_start(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    if (!v.starts_with("bytes ")) return -1;
    v.remove_prefix(6);
    std::uint64_t from = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), from);
    if (ec != std::errc() || end == v.data() || end == v.data() + v.size() || *end != '-') return -1;
    return from > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(from);
  }
  bool content_range_start_is(std::uint64_t at) const {
    std::int64_t from = content_range_start(content_range);
    return from >= 0 && static_cast<std::uint64_t>(from) == at;
  }
};

// One request: the head, the body into the partial file, the last progress message.
Status run_request(Transfer& t, const std::string& url) {
  curl_init_once();
  CURL* curl = curl_easy_init();
  if (!curl) return AppError::other("Could not start the download: could not create an HTTP client");
  t.curl = curl;
  t.head_seen = false;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
  std::string range = "Range: bytes=" + std::to_string(t.existing) + "-";
  if (t.existing > 0) headers = curl_slist_append(headers, range.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // A redirect may lead only to another web address, never to a local file or elsewhere.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::write_cb);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::progress_cb);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  CURLcode rc = curl_easy_perform(curl);
  // An empty body calls no write callback: the head is checked here then.
  if (rc == CURLE_OK && !t.head_seen && !t.failure) t.on_head();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  t.curl = nullptr;

  if (t.restart) return {};
  if (t.failure) return *t.failure;
  if (rc != CURLE_OK) {
    std::string e = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) e += " (a model can be fetched over http or https only)";
    if (!t.head_seen) return AppError::other("Could not reach the model server: " + e);
    if (t.flag->load(std::memory_order_relaxed)) return AppError::cancelled();
    return AppError::other("The download was interrupted: " + e);
  }
  send_download_progress(t.channel, t.received, t.row.size_bytes);
  return {};
}

// The transfer, asked once more from the start when the host answered a resume with bytes
// for another offset.
Status run_transfer(Transfer& t, const std::string& url) {
  Status st = run_request(t, url);
  if (!st || !t.restart) return st;
  t.restart = false;
  t.existing = 0;
  st = run_request(t, url);
  if (st && t.restart) return AppError::other("The model server returned a range that was not asked for");
  return st;
}

// The partial file, opened without following a link and locked for as long as this
// download lasts, so that no second download (in this process or another) writes it.
struct PartialFile {
  int fd = -1;
  bool created = false;
  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (fd >= 0) ::close(fd);
  }
};

AppError already_downloading(const ModelInfo& row) {
  return AppError::other("The " + std::string(row.label) + " model is already downloading.");
}

Status open_partial(const fs::path& path, const ModelInfo& row, PartialFile& out) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat before {};
    bool existed = ::lstat(path.c_str(), &before) == 0;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return error_from_errno(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return already_downloading(row);
      return error_from_errno(err);
    }
    // The lock counts only if the name still leads to the file locked: another download
    // may have moved it into place or removed it in between.
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      out.fd = fd;
      out.created = !existed;
      return {};
    }
    ::close(fd);
  }
  return already_downloading(row);
}

std::uint64_t open_file_size(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

std::string status_with_reason(long code) {
  const char* phrase = reason_phrase(code);
  return std::to_string(code) + " " + (phrase ? phrase : "<unknown status code>");
}

rt::Task<Status> fetch_model(AppState& state, const ModelInfo& row, fs::path data_dir, std::string base_url,
                             Channel channel) {
  fs::path final_path = model_file_path(data_dir, row);
  if (!is_regular_file_at(final_path)) {
    std::error_code ec;
    fs::create_directories(models_dir(data_dir), ec);
    if (ec) co_return error_from_io(ec);

    fs::path partial = partial_model_path(data_dir, row);
    PartialFile file;
    if (auto st = open_partial(partial, row, file); !st) co_return st;
    // Finished by another download while this one looked.
    if (is_regular_file_at(final_path)) {
      if (file.created) ::unlink(partial.c_str());
      send_download_done(channel);
      co_return Status{};
    }
    std::uint64_t existing = open_file_size(file.fd);
    if (existing > row.size_bytes) {
      if (::ftruncate(file.fd, 0) != 0) co_return error_from_errno(errno);
      existing = 0;
    }

    std::string id(row.id);
    CancelFlag flag = register_download(state, id);
    Transfer t{row, file.fd, existing, flag, channel};
    std::string url = base_url + "/" + std::string(row.filename);
    // A host may stall for ever: the transfer waits on a thread of its own.
    Status transferred = co_await rt::run_on_own_thread([&] { return run_transfer(t, url); });
    {
      std::lock_guard lk(state.downloads_mutex);
      state.downloads.erase(id);
    }
    if (!transferred) {
      if (t.remove_partial || (file.created && open_file_size(file.fd) == 0)) ::unlink(partial.c_str());
      co_return transferred;
    }

    auto digest = co_await rt::run_on_own_thread([&] { return sha256_file(partial); });
    if (!digest) co_return std::move(digest).error();
    if (*digest != row.sha256) {
      fs::remove(partial, ec);
      co_return AppError::other("The downloaded " + std::string(row.label) +
                                " model failed its integrity check. Please try again.");
    }
    fs::rename(partial, final_path, ec);
    if (ec) co_return error_from_io(ec);
  }
  send_download_done(channel);
  co_return Status{};
}

}  // namespace quillet
