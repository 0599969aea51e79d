#pragma once

// The update client: asks the release manifest whether a newer version exists, and
// downloads, verifies and installs its package.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "update/manifest.hpp"

namespace quillet {

struct UpdaterSettings {
  std::string endpoint;  // the release manifest's address
  std::string pubkey;    // Base64 of the minisign public-key file
};

// From the context's "updater" object; QUILLET_UPDATER_ENDPOINT and QUILLET_UPDATER_PUBKEY
// stand in for them when set and not empty (tests run against their own server and key).
UpdaterSettings updater_settings(const json::Value& updater);

struct Update {
  std::string current_version;
  ReleaseManifest release;
};

// None when the manifest's version is not above `current_version`. A failed request, a
// status outside 2xx or an unreadable manifest is an error, never "no update".
Result<std::optional<Update>> check_for_update(const std::string& endpoint, std::string_view current_version,
                                               std::string_view platform = kUpdatePlatform);

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
};

// Fetches the package into `file` and checks its signature with `pubkey`. A status outside
// 2xx, a cut transfer or a bad signature is an error.
Status download_package(const Update& update, const std::string& pubkey, const std::filesystem::path& file,
                        const DownloadEvents& events);

// The whole road into `install_dir`: writable check, download into a work folder beside
// it, signature, unpack and swap. Nothing is installed unless every step passed.
Status download_and_install(const Update& update, const std::string& pubkey,
                            const std::filesystem::path& install_dir, const DownloadEvents& events);

}  // namespace quillet
