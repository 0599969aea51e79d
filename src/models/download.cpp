#include "models/download.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "app/staged_write.hpp"
#include "base/fs.hpp"
#include "models/files.hpp"
#include "net/http_get.hpp"

namespace quillet {

namespace fs = std::filesystem;

std::string model_base_url() {
  if (const char* v = std::getenv("QUILLET_MODEL_BASE_URL"); v && *v) return v;
  return DEFAULT_MODEL_BASE_URL;
}

std::string download_event_json(const DownloadEvent& e) {
  if (e.kind == DownloadEvent::Kind::Done) return json::to_string(json::Object{{"kind", "done"}});
  return json::to_string(json::Object{{"kind", "progress"}, {"received", e.received}, {"total", e.total}});
}

void send_download_event(const Channel& ch, const DownloadEvent& e) { ch.send(download_event_json(e)); }

Result<std::string> sha256_file(const fs::path& path, const CancelToken* cancel) {
  static std::once_flag once;
  std::call_once(once, [] {
    // Hashing needs no random source, so a failed start (there is none) does not matter here.
    if (sodium_init() < 0) return;
  });
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  auto read = read_file_pieces(path, [&](const unsigned char* data, std::size_t n) {
    if (cancel && cancel->cancelled()) return;
    crypto_hash_sha256_update(&st, data, static_cast<unsigned long long>(n));
  });
  if (!read) return std::move(read).error();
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

// One transfer's state, shared with the request's callbacks on the thread that runs it. The
// partial file is already open (and locked) as `fd`.
struct Transfer {
  Transfer(const ModelInfo& r, int f, std::uint64_t e, const CancelToken& c, Channel ch)
      : row(r), fd(f), existing(e), cancel(c), channel(std::move(ch)) {}
  const ModelInfo& row;
  int fd;
  std::uint64_t existing = 0;
  const CancelToken& cancel;
  Channel channel;

  std::uint64_t received = 0;
  std::uint64_t since_last = 0;
  bool restart = false;             // a 206 for another offset: ask again from the start
  bool remove_partial = false;      // what arrived must not be kept
  std::optional<AppError> failure;  // set by a callback that stopped the transfer

  // The response head is in: check the status, position the partial file, first progress.
  bool on_head(long code, const HttpHead& head) {
    if (code < 200 || code > 299) {
      failure = AppError::other("The model server returned " + status_with_reason(code) + " for " +
                                std::string(row.filename));
      return false;
    }
    bool resume = existing > 0 && code == 206;
    // Bytes for another offset than the one asked for would be misplaced in the file.
    if (resume && !range_starts_at(head.content_range, existing)) {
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
    send_download_event(channel, DownloadEvent::progress(received, row.size_bytes));
    return true;
  }

  bool on_piece(const char* data, std::size_t n) {
    if (cancel.cancelled()) {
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
      send_download_event(channel, DownloadEvent::progress(received, row.size_bytes));
    }
    return true;
  }

  // Looked at about once a second whether or not bytes arrive, so a stalled host can be left.
  bool keep_going() {
    if (!cancel.cancelled()) return true;
    failure = AppError::cancelled();
    return false;
  }

  // Whether a Content-Range value "bytes 100-199/300" starts at `at`.
  static bool range_starts_at(std::string_view v, std::uint64_t at) {
    if (!v.starts_with("bytes ")) return false;
    v.remove_prefix(6);
    std::uint64_t from = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), from);
    return ec == std::errc() && end != v.data() && end != v.data() + v.size() && *end == '-' && from == at;
  }
};

// One request: the head, the body into the partial file, the last progress message.
Status run_request(Transfer& t, const std::string& url) {
  HttpGet req;
  req.url = url;
  req.headers.push_back("Accept: */*");
  if (t.existing > 0) req.headers.push_back("Range: bytes=" + std::to_string(t.existing) + "-");
  req.on_head = [&t](long code, const HttpHead& head) { return t.on_head(code, head); };
  req.on_body = [&t](const char* data, std::size_t n) { return t.on_piece(data, n); };
  req.keep_going = [&t] { return t.keep_going(); };
  HttpOutcome out = http_get(req);

  if (t.restart) return {};
  if (t.failure) return *t.failure;
  if (!out.ok) {
    if (!out.head_seen) return AppError::other("Could not reach the model server: " + out.error);
    if (t.cancel.cancelled()) return AppError::cancelled();
    return AppError::other("The download was interrupted: " + out.error);
  }
  send_download_event(t.channel, DownloadEvent::progress(t.received, t.row.size_bytes));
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

AppError already_downloading(const ModelInfo& row) {
  return AppError::other("The " + std::string(row.label) + " model is already downloading.");
}

std::uint64_t open_file_size(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

// GCC 12 pairs Asio's allocation of this large coroutine frame with the wrong delete; the
// allocation and release do match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
rt::Task<Status> fetch_model(const CancelToken& cancel, const ModelInfo& row, fs::path data_dir,
                             std::string base_url, Channel channel) {
  fs::path final_path = model_file_path(data_dir, row);
  if (!regular_file(final_path)) {
    std::error_code ec;
    fs::create_directories(models_dir(data_dir), ec);
    if (ec) co_return error_from_io(ec);

    // Locked for as long as this download lasts, so that no second download (in this
    // process or another) writes it.
    auto stage = [&] {
      return stage_write(final_path.string(), {.temp = partial_model_path(data_dir, row), .resumable = true});
    };
    auto file = co_await rt::run_blocking(std::move(stage));
    if (!file)
      co_return file.error() == error_from_errno(EWOULDBLOCK) ? already_downloading(row) : file.error();
    // Finished by another download while this one looked.
    if (regular_file(final_path)) {
      if (file->created()) file->discard();
      send_download_event(channel, DownloadEvent::done());
      co_return Status{};
    }
    std::uint64_t existing = open_file_size(file->fd());
    if (existing > row.size_bytes) {
      if (::ftruncate(file->fd(), 0) != 0) co_return error_from_errno(errno);
      existing = 0;
    }

    Transfer t{row, file->fd(), existing, cancel, channel};
    std::string url = base_url + "/" + std::string(row.filename);
    // A whole partial file (a download cancelled or ended while its digest was checked) is
    // only checked again: a host answers a range past its end with 416, never with bytes.
    // A host may stall for ever: the transfer waits on a thread of its own.
    Status transferred;
    auto transfer = [&] { return run_transfer(t, url); };
    if (existing != row.size_bytes) transferred = co_await rt::run_on_own_thread(std::move(transfer));
    if (!transferred) {
      if (t.remove_partial || (file->created() && open_file_size(file->fd()) == 0)) file->discard();
      co_return transferred;
    }

    auto check = [&] { return sha256_file(file->path(), &cancel); };
    auto digest = co_await rt::run_on_own_thread(std::move(check));
    // The whole file is kept: the next download checks it again without fetching a byte.
    if (cancel.cancelled()) co_return AppError::cancelled();
    if (!digest) co_return std::move(digest).error();
    if (*digest != row.sha256) {
      file->discard();
      co_return AppError::other("The downloaded " + std::string(row.label) +
                                " model failed its integrity check. Please try again.");
    }
    if (auto st = file->commit(); !st) co_return st;
  }
  send_download_event(channel, DownloadEvent::done());
  co_return Status{};
}
#pragma GCC diagnostic pop

}  // namespace quillet
