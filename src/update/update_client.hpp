#pragma once

// The update client: asks the release manifest whether a newer version exists, and
// downloads, verifies and installs its package.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "update/manifest.hpp"

namespace quillet {

// How long the update client waits on a server and how much it takes from one, so that
// a stalled, endless or short-changing server ends every request with an answer.
struct UpdateLimits {
  std::uint64_t manifest_bytes = 1 << 20;
  std::uint64_t package_bytes = std::uint64_t(512) << 20;
  long connect_seconds = 30;
  long stall_seconds = 30;  // slower than kStallBytesPerSecond for this long
  long manifest_seconds = 60;
  // The whole package download: this long, and a second more for each
  // `package_bytes_per_second` of its declared size (of `package_bytes` when none is declared).
  long package_seconds = 60;
  std::uint64_t package_bytes_per_second = 32 << 10;
};

// How long the whole download of a package of `declared` bytes may take.
long package_time_limit_seconds(const UpdateLimits& limits, std::optional<std::uint64_t> declared);
inline constexpr long kStallBytesPerSecond = 1024;

struct UpdaterSettings {
  std::string endpoint;  // the release manifest's address
  std::string pubkey;    // Base64 of the minisign public-key file
  // Plain http to 127.0.0.1 is allowed (a test's loopback server); otherwise only https.
  bool loopback_http = false;
  UpdateLimits limits;
};

// From the context's "updater" object; QUILLET_UPDATER_ENDPOINT and QUILLET_UPDATER_PUBKEY
// stand in for them when set and not empty (tests run against their own server and key),
// and only such an endpoint on http://127.0.0.1 allows plain http. QUILLET_UPDATER_WAIT_SECONDS
// shortens the connect and stall limits.
UpdaterSettings updater_settings(const json::Value& updater);

// Whether the update client fetches `url`: an https address, or with `loopback_http` one on
// http://127.0.0.1.
bool update_address_allowed(std::string_view url, bool loopback_http);

struct Update {
  std::string current_version;
  ReleaseManifest release;
};

// None when the manifest's version is not above `current_version`. A failed request, a
// status outside 2xx, an unreadable or oversized manifest or an address that is not allowed
// is an error, never "no update".
Result<std::optional<Update>> check_for_update(const UpdaterSettings& settings,
                                               std::string_view current_version,
                                               std::string_view platform = kUpdatePlatform);

// That the release a package's signed trusted comment names ("quillet 0.3.0 linux-x86_64
// quillet-0.3.0-linux-x86_64.tar.gz", as scripts/release writes it) is the one the manifest
// offers, and newer than the running version: a genuine older package replayed under a
// higher manifest version, or one made for another platform, is refused.
Status check_signed_release(std::string_view trusted_comment, const Update& update);

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  // The user's cancel: it stops the transfer within a second and fails it as Cancelled.
  const CancelToken* cancel = nullptr;
};

// Fetches the package into `file` and checks its signature with the settings' key and the
// release it names. A status outside 2xx, a cut or oversized transfer, a bad signature or
// another release is an error.
Status download_package(const Update& update, const UpdaterSettings& settings,
                        const std::filesystem::path& file, const DownloadEvents& events);

// The whole road into `install_dir`: writable check, download into a work folder beside
// it, signature, unpack and swap. Nothing is installed unless every step passed; a cancel
// that comes before the unpack installs nothing either.
Status download_and_install(const Update& update, const UpdaterSettings& settings,
                            const std::filesystem::path& install_dir, const DownloadEvents& events);

}  // namespace quillet
