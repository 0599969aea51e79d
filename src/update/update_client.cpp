#include "update/update_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "base/fs.hpp"
#include "net/http_get.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"

namespace quillet {

namespace fs = std::filesystem;

namespace {

std::string setting(const json::Value& updater, const char* env, std::string_view key) {
  if (const char* v = std::getenv(env); v && *v) return v;
  const json::Value* value = updater.get(key);
  if (value && value->as_array() && !value->as_array()->empty()) value = &value->as_array()->front();
  return value && value->as_string() ? *value->as_string() : "";
}

// "http://127.0.0.1", an optional port, then the path or nothing: no other host hides in it.
bool is_loopback_http(std::string_view url) {
  constexpr std::string_view kLoopback = "http://127.0.0.1";
  if (!url.starts_with(kLoopback)) return false;
  url.remove_prefix(kLoopback.size());
  if (url.starts_with(':')) {
    url.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < url.size() && url[digits] >= '0' && url[digits] <= '9') ++digits;
    if (digits == 0) return false;
    url.remove_prefix(digits);
  }
  return url.empty() || url.front() == '/';
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // Exact multiples of a MiB print in MiB and anything else in bytes: 512 << 20 gives "512 MiB",
  // while 1500000 gives "1500000 bytes".
  return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

// A request to `url` within the settings' limits; a redirect may lead only to https.
HttpGet update_request(const std::string& url, const UpdaterSettings& s) {
  HttpGet req;
  req.url = url;
  // Plain http is offered only when the settings allow loopback and this very URL is loopback.
  // Redirects stay https-only either way, so a loopback server cannot send the client to plain
  // http elsewhere.
  req.protocols = s.loopback_http && is_loopback_http(url) ? "http,https" : "https";
  req.redirect_protocols = "https";
  req.connect_timeout_ms = s.limits.connect_seconds * 1000;
  // A transfer slower than kStallBytesPerSecond for stall_seconds counts as stalled.
  req.low_speed_bytes = kStallBytesPerSecond;
  req.low_speed_seconds = s.limits.stall_seconds;
  return req;
}

// The last segment of an address's path: the package's file name.
std::string_view url_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  return url.substr(url.rfind('/') + 1);
}

// Splits on every single space and keeps empty words: "a  b" gives "a", "", "b", and an empty
// input gives one empty word. So a trusted comment only matches with single spaces between its
// words.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t at = s.find(' ');
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

UpdaterSettings updater_settings(const json::Value& updater) {
  UpdaterSettings s;
  s.endpoint = setting(updater, "QUILLET_UPDATER_ENDPOINT", "endpoints");
  s.pubkey = setting(updater, "QUILLET_UPDATER_PUBKEY", "pubkey");
  const char* test_endpoint = std::getenv("QUILLET_UPDATER_ENDPOINT");
  // Plain http is enabled only by the environment endpoint, never by the JSON endpoint, even if
  // that one is on 127.0.0.1.
  s.loopback_http = test_endpoint && *test_endpoint && is_loopback_http(test_endpoint);
  if (const char* wait = std::getenv("QUILLET_UPDATER_WAIT_SECONDS"); wait && *wait) {
    // Parsed as base 10. Unparseable text gives 0, and zero or negative values keep the defaults.
    // "5" sets both the connect and stall limits to 5 seconds.
    long seconds = std::strtol(wait, nullptr, 10);
    if (seconds > 0) s.limits.connect_seconds = s.limits.stall_seconds = seconds;
  }
  return s;
}

long package_time_limit_seconds(const UpdateLimits& limits, std::optional<std::uint64_t> declared) {
  // A missing or larger declared size is capped at package_bytes, and the divisor is at least 1.
  // With the defaults, no declaration gives 60 + 536870912 / 32768 = 16444 seconds, and a declared
  // 10 MiB gives 60 + 320 = 380.
  std::uint64_t bytes = std::min(declared.value_or(limits.package_bytes), limits.package_bytes);
  return limits.package_seconds +
         static_cast<long>(bytes / std::max<std::uint64_t>(limits.package_bytes_per_second, 1));
}

bool update_address_allowed(std::string_view url, bool loopback_http) {
  return (url.starts_with("https://") && url.size() > 8) || (loopback_http && is_loopback_http(url));
}

Result<std::optional<Update>> check_for_update(const UpdaterSettings& settings,
                                               std::string_view current_version, std::string_view platform) {
  auto current = parse_semver(current_version);
  // The running version is checked before any network traffic, so a bad version never costs a
  // request.
  if (!current)
    return AppError::other("The running version \"" + std::string(current_version) + "\" is not valid");
  if (!update_address_allowed(settings.endpoint, settings.loopback_http))
    return AppError::other("The update server's address \"" + settings.endpoint +
                           "\" is not an https:// address");
  const std::uint64_t limit = settings.limits.manifest_bytes;
  std::string body;
  long status = 0;
  bool too_big = false;
  HttpGet req = update_request(settings.endpoint, settings);
  req.total_timeout_ms = settings.limits.manifest_seconds * 1000;
  req.headers.push_back("Accept: application/json");
  req.on_head = [&](long code, const HttpHead& head) {
    status = code;
    // A declared Content-Length above the cap refuses the response before any body arrives. A
    // non-2xx code stops it as well, and status keeps that code for the message.
    if (code >= 200 && code <= 299 && head.content_length && *head.content_length > limit) too_big = true;
    return code >= 200 && code <= 299 && !too_big;
  };
  req.on_body = [&](const char* data, std::size_t n) {
    // Written as a subtraction so body.size() + n cannot overflow. body.size() never exceeds
    // limit, so the subtraction cannot wrap.
    if (n > limit - body.size()) {
      too_big = true;
      return false;
    }
    body.append(data, n);
    return true;
  };
  HttpOutcome out = http_get(req);
  // Checked before stopped, so a size refusal in on_head is reported as a size error rather than
  // as a status.
  if (too_big) return AppError::other("The release manifest is larger than " + size_text(limit));
  if (out.stopped)
    return AppError::other("The update server returned " + status_with_reason(status) +
                           " for the release manifest");
  if (!out.ok) {
    // head_seen tells a server that never answered apart from a reply cut off midway.
    if (!out.head_seen) return AppError::other("Could not reach the update server: " + out.error);
    return AppError::other("The release manifest did not arrive whole: " + out.error);
  }

  auto manifest = read_manifest(body, platform);
  if (!manifest) return std::move(manifest).error();
  // The package address is checked too, so an https manifest cannot point the package at plain
  // http.
  if (!update_address_allowed(manifest->url, settings.loopback_http))
    return AppError::other("The update package's address \"" + manifest->url +
                           "\" is not an https:// address");
  // An equal or older manifest version means "no update": an empty optional, not an error.
  if (compare_semver(manifest->semver, *current) <= 0) return std::optional<Update>();
  return std::optional<Update>(Update{std::string(current_version), std::move(*manifest)});
}

Status check_signed_release(std::string_view trusted_comment, const Update& update) {
  auto refused = [](const std::string& why) { return AppError::other("The update was refused: " + why); };
  auto words = words_of(trusted_comment);
  // The comment must be exactly four words: the executable name, version, platform and package
  // file name. Each is then compared with what the manifest offers.
  if (words.size() != 4 || words[0] != kExecutableName) return refused("its signature names no release");
  std::string version(words[1]), platform(words[2]), file(words[3]);
  const ReleaseManifest& offered = update.release;
  if (version != offered.version)
    return refused("the package is signed as version " + version + ", but the release manifest offers " +
                   offered.version);
  if (platform != offered.platform)
    return refused("the package is signed for " + platform + ", not for " + offered.platform);
  if (std::string_view name = url_file_name(offered.url); file != name)
    return refused("the package is signed as " + file + ", but the release manifest offers " +
                   std::string(name));
  auto signed_version = parse_semver(version);
  auto running = parse_semver(update.current_version);
  // The signed version is compared with the running version as well, so an older package that
  // passes the manifest checks is still refused. If either version fails to parse, the package is
  // refused.
  if (!signed_version || !running || compare_semver(*signed_version, *running) <= 0)
    return refused("version " + version + " is not newer than the running version " + update.current_version);
  return {};
}

Status download_package(const Update& update, const UpdaterSettings& settings, const fs::path& file,
                        const DownloadEvents& events) {
  // The key is read before the file is created, so a bad key leaves nothing on disk.
  auto key = read_minisign_key(settings.pubkey);
  if (!key) return std::move(key).error();
  if (!update_address_allowed(update.release.url, settings.loopback_http))
    return AppError::other("The update package's address \"" + update.release.url +
                           "\" is not an https:// address");

  // With O_EXCL and O_NOFOLLOW, open fails if anything, a symlink included, already sits at the
  // path, so the caller must give a fresh path. The file is readable only by its owner.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return error_from_errno(errno);
  const std::uint64_t limit = settings.limits.package_bytes;
  const AppError too_big = AppError::other("The update package is larger than " + size_text(limit));
  std::uint64_t written = 0;
  std::optional<AppError> failure;
  // A server that trickles just above the stall limit is still stopped: the whole download
  // has a time that follows the size it declares, or the largest allowed.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  // Until the head arrives, the allowance is the largest one, the one for package_bytes.
  long allowed = package_time_limit_seconds(settings.limits, std::nullopt);
  auto in_time = [&] {
    if (Clock::now() - started <= std::chrono::seconds(allowed)) return true;
    failure = AppError::other("The update download took longer than " + std::to_string(allowed) +
                              " seconds and was stopped");
    return false;
  };
  HttpGet req = update_request(update.release.url, settings);
  req.headers.push_back("Accept: application/octet-stream");
  req.keep_going = in_time;
  req.on_head = [&](long code, const HttpHead& head) {
    if (code < 200 || code > 299) {
      failure =
          AppError::other("The update server returned " + status_with_reason(code) + " for the package");
      return false;
    }
    if (head.content_length && *head.content_length > limit) {
      failure = too_big;
      return false;
    }
    // Once the head arrives, the allowance follows the declared size. It is checked again at once,
    // since a slow head may already have used up the shorter allowance.
    allowed = package_time_limit_seconds(settings.limits, head.content_length);
    if (!in_time()) return false;
    if (events.started) events.started(head.content_length);
    return true;
  };
  const CancelToken* cancel = events.cancel;
  auto go_on = [&] {
    if (!cancel || !cancel->cancelled()) return true;
    failure = AppError::cancelled();
    return false;
  };
  req.keep_going = go_on;
  req.on_body = [&](const char* data, std::size_t n) {
    if (!go_on()) return false;
    // The same overflow-free test as for the manifest; written never exceeds limit.
    if (n > limit - written) {
      failure = too_big;
      return false;
    }
    if (!in_time()) return false;
    if (auto st = write_all(fd, std::string_view(data, n)); !st) {
      failure = st.error();
      return false;
    }
    written += n;
    if (events.progress) events.progress(n);
    return true;
  };
  HttpOutcome out = http_get(req);
  // The descriptor is closed on every path before returning. Its error is reported only when
  // neither a callback nor the transfer failed first.
  int closed = ::close(fd);
  if (failure) return *failure;
  if (!out.ok) {
    if (!out.head_seen) return AppError::other("Could not reach the update server: " + out.error);
    return AppError::other("The update download was interrupted: " + out.error);
  }
  if (closed != 0) return error_from_errno(errno);
  // The signature is checked over the complete file on disk, and only then is the release it names
  // compared with the manifest.
  auto comment = verify_minisign(*key, update.release.signature, file);
  if (!comment) return std::move(comment).error();
  return check_signed_release(*comment, update);
}

Status download_and_install(const Update& update, const UpdaterSettings& settings,
                            const fs::path& install_dir, const DownloadEvents& events) {
  // The writability check comes first, so an install folder that cannot be changed fails before
  // anything is downloaded.
  if (auto writable = check_install_writable(install_dir); !writable) return writable;
  auto work = make_update_work_dir(install_dir);
  if (!work) return std::move(work).error();
  fs::path package = work->path() / "package";
  if (auto got = download_package(update, settings, package, events); !got) return got;
  // A cancel that lands after the download completed still stops before install_package, so
  // nothing is installed.
  if (events.cancel && events.cancel->cancelled()) return AppError::cancelled();
  return install_package(package, work->path(), install_dir);
}

}  // namespace quillet
