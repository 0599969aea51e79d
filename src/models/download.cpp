#include "models/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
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

// One transfer's state, shared with libcurl's callbacks on the thread that runs it.
struct Transfer {
  Transfer(const ModelInfo& r, fs::path p, std::uint64_t e, CancelFlag f, Channel c)
      : row(r), partial(std::move(p)), existing(e), flag(std::move(f)), channel(std::move(c)) {}
  const ModelInfo& row;
  fs::path partial;
  std::uint64_t existing = 0;
  CancelFlag flag;
  Channel channel;
  CURL* curl = nullptr;

  bool head_seen = false;
  int fd = -1;
  std::uint64_t received = 0;
  std::uint64_t since_last = 0;
  std::optional<AppError> failure;  // set by a callback that stopped the transfer

  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }

  // The response head is in: check the status, open the partial file, first progress.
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
    received = resume ? existing : 0;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (resume ? O_APPEND : O_TRUNC);
    fd = ::open(partial.c_str(), flags, 0666);
    if (fd < 0) {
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
    bool blank = len == 2 && data[0] == '\r' && data[1] == '\n';
    if (!blank || t->head_seen) return len;
    // The end of a head: the final one unless it is a redirect being followed or 1xx.
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    char* next = nullptr;
    curl_easy_getinfo(t->curl, CURLINFO_REDIRECT_URL, &next);
    if (code < 200 || (code / 100 == 3 && next)) return len;
    return t->on_head() ? len : 0;
  }

  static std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    if (!t->head_seen && !t->on_head()) return 0;
    return t->on_piece(data, len) ? len : 0;
  }
};

// Runs on a blocking thread: the request, the body into the partial file, the last
// progress message.
Status run_transfer(Transfer& t, const std::string& url) {
  curl_init_once();
  CURL* curl = curl_easy_init();
  if (!curl) return AppError::other("Could not start the download: could not create an HTTP client");
  t.curl = curl;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
  std::string range = "Range: bytes=" + std::to_string(t.existing) + "-";
  if (t.existing > 0) headers = curl_slist_append(headers, range.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::write_cb);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(curl);
  // An empty body calls no write callback: the head is checked here then.
  if (rc == CURLE_OK && !t.head_seen && !t.failure) t.on_head();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  t.curl = nullptr;

  if (t.failure) return *t.failure;
  if (rc != CURLE_OK) {
    std::string e = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (!t.head_seen) return AppError::other("Could not reach the model server: " + e);
    if (t.flag->load(std::memory_order_relaxed)) return AppError::cancelled();
    return AppError::other("The download was interrupted: " + e);
  }
  if (::close(t.fd) != 0) {
    t.fd = -1;
    return error_from_errno(errno);
  }
  t.fd = -1;
  send_download_progress(t.channel, t.received, t.row.size_bytes);
  return {};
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
    std::uint64_t existing = reported_size(partial);
    if (existing > row.size_bytes) {
      fs::remove(partial, ec);
      existing = 0;
    }

    std::string id(row.id);
    CancelFlag flag = register_download(state, id);
    Transfer t{row, partial, existing, flag, channel};
    std::string url = base_url + "/" + std::string(row.filename);
    Status transferred = co_await rt::run_blocking([&] { return run_transfer(t, url); });
    {
      std::lock_guard lk(state.downloads_mutex);
      state.downloads.erase(id);
    }
    if (!transferred) co_return transferred;

    auto digest = co_await rt::run_blocking([&] { return sha256_file(partial); });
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
