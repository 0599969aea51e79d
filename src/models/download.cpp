#include "models/download.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "core/http_get.hpp"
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

// One transfer's state, shared with the request's callbacks on the thread that runs it.
struct Transfer {
  Transfer(const ModelInfo& r, fs::path p, std::uint64_t e, CancelFlag f, Channel c)
      : row(r), partial(std::move(p)), existing(e), flag(std::move(f)), channel(std::move(c)) {}
  const ModelInfo& row;
  fs::path partial;
  std::uint64_t existing = 0;
  CancelFlag flag;
  Channel channel;

  int fd = -1;
  std::uint64_t received = 0;
  std::uint64_t since_last = 0;
  std::optional<AppError> failure;  // set by a callback that stopped the transfer

  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }

  // The response head is in: check the status, open the partial file, first progress.
  bool on_head(long code) {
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
};

// Runs on a blocking thread: the request, the body into the partial file, the last
// progress message.
Status run_transfer(Transfer& t, const std::string& url) {
  HttpGet req;
  req.url = url;
  req.headers.push_back("Accept: */*");
  if (t.existing > 0) req.headers.push_back("Range: bytes=" + std::to_string(t.existing) + "-");
  req.on_head = [&t](long code, std::optional<std::uint64_t>) { return t.on_head(code); };
  req.on_body = [&t](const char* data, std::size_t n) { return t.on_piece(data, n); };
  HttpOutcome out = http_get(req);

  if (t.failure) return *t.failure;
  if (!out.ok) {
    if (!out.head_seen) return AppError::other("Could not reach the model server: " + out.error);
    if (t.flag->load(std::memory_order_relaxed)) return AppError::cancelled();
    return AppError::other("The download was interrupted: " + out.error);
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
