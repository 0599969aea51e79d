/*
 * Looks for a newer release in a manifest, and fetches, verifies and installs its package.
 * updater_settings takes the endpoint and key from environment variables or the updater JSON
 * object. check_for_update fetches the manifest and compares versions, and download_package writes
 * the package to a file and checks its minisign signature. download_and_install chains the
 * writability check, a work folder, the download and install_package, and removes the work folder
 * when the download fails. Requests carry only the URL, an Accept header and the head and body
 * callbacks.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "net/http_get.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// A set, non-empty environment variable wins, otherwise the JSON key, taking the first element of
// an array. Anything unusable gives an empty string.
std::string setting(const json::Value& updater, const char* env, std::string_view key) {
  if (const char* v = std::getenv(env); v && *v) return v;
  const json::Value* value = updater.get(key);
  if (value && value->as_array() && !value->as_array()->empty()) value = &value->as_array()->front();
  return value && value->as_string() ? *value->as_string() : "";
}

}  // namespace

UpdaterSettings updater_settings(const json::Value& updater) {
  // Aggregate initialisation fills endpoint and then pubkey, in declaration order.
  return {setting(updater, "QUILLET_UPDATER_ENDPOINT", "endpoints"),
          setting(updater, "QUILLET_UPDATER_PUBKEY", "pubkey")};
}

Result<std::optional<Update>> check_for_update(const std::string& endpoint, std::string_view current_version,
                                               std::string_view platform) {
  auto current = parse_semver(current_version);
  if (!current)
    return AppError::other("The running version \"" + std::string(current_version) + "\" is not valid");
  std::string body;
  long status = 0;
  HttpGet req;
  req.url = endpoint;
  req.headers.push_back("Accept: application/json");
  req.on_head = [&](long code, const HttpHead&) {
    status = code;
    // A non-2xx code stops the transfer, and out.stopped then reports the recorded status.
    return code >= 200 && code <= 299;
  };
  req.on_body = [&](const char* data, std::size_t n) {
    body.append(data, n);
    return true;
  };
  HttpOutcome out = http_get(req);
  if (out.stopped)
    return AppError::other("The update server returned " + status_with_reason(status) +
                           " for the release manifest");
  // Every other failure is reported as unreachable, whether or not a head arrived.
  if (!out.ok) return AppError::other("Could not reach the update server: " + out.error);

  auto manifest = read_manifest(body, platform);
  if (!manifest) return std::move(manifest).error();
  // An equal or older version gives an empty optional, not an error.
  if (compare_semver(manifest->semver, *current) <= 0) return std::optional<Update>();
  return std::optional<Update>(Update{std::string(current_version), std::move(*manifest)});
}

Status download_package(const Update& update, const std::string& pubkey, const fs::path& file,
                        const DownloadEvents& events) {
  auto key = read_minisign_key(pubkey);
  if (!key) return std::move(key).error();

  // O_TRUNC means an existing file at the path is overwritten.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return error_from_errno(errno);
  std::optional<AppError> failure;
  HttpGet req;
  req.url = update.release.url;
  req.headers.push_back("Accept: application/octet-stream");
  req.on_head = [&](long code, const HttpHead& head) {
    if (code < 200 || code > 299) {
      failure =
          AppError::other("The update server returned " + status_with_reason(code) + " for the package");
      return false;
    }
    if (events.started) events.started(head.content_length);
    return true;
  };
  req.on_body = [&](const char* data, std::size_t n) {
    // Loops until the whole chunk is written, since write may take fewer bytes. An interrupted
    // call (EINTR) is retried.
    for (std::size_t done = 0; done < n;) {
      ssize_t w = ::write(fd, data + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        failure = error_from_errno(errno);
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    if (events.progress) events.progress(n);
    return true;
  };
  HttpOutcome out = http_get(req);
  int closed = ::close(fd);
  // A callback's own failure is reported before the transport error it caused.
  if (failure) return *failure;
  if (!out.ok) {
    if (!out.head_seen) return AppError::other("Could not reach the update server: " + out.error);
    return AppError::other("The update download was interrupted: " + out.error);
  }
  if (closed != 0) return error_from_errno(errno);
  return verify_minisign(*key, update.release.signature, file);
}

Status download_and_install(const Update& update, const std::string& pubkey, const fs::path& install_dir,
                            const DownloadEvents& events) {
  if (auto writable = check_install_writable(install_dir); !writable) return writable;
  auto work = make_update_work_dir(install_dir);
  if (!work) return std::move(work).error();
  fs::path package = *work / "package";
  // On failure the work folder is removed with the error_code overload, so a cleanup problem never
  // throws or hides the download error.
  if (auto got = download_package(update, pubkey, package, events); !got) {
    std::error_code ec;
    fs::remove_all(*work, ec);
    return got;
  }
  // Only a fully downloaded and verified package reaches the installer.
  return install_package(package, *work, install_dir);
}

}  // namespace quillet
