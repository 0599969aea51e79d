#pragma once

// The release manifest ("latest.json"): the newest version, its notes and date, and one
// signed package per platform.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "update/semver.hpp"

namespace quillet {

// This build's key in the manifest's "platforms".
#if defined(__x86_64__)
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdatePlatform = "linux-aarch64";
#else
#error "no update platform for this architecture"
#endif

struct ReleaseManifest {
  std::string version;  // as written, "v" prefix and all
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339
  std::string platform;                 // the entry picked
  std::string url;                      // the package for `platform`
  std::string signature;                // Base64 of the minisign signature file
};

// Reads the manifest strictly and picks the entry for `platform`. A syntax error, a
// missing or ill-typed member, a version that is not semantic, a date that is not
// RFC 3339, a package address that is not http(s) or no entry for the platform all fail.
Result<ReleaseManifest> read_manifest(std::string_view text, std::string_view platform);

// "2026-12-01T10:00:00Z", "2026-12-01t10:00:00.25+02:00": RFC 3339 date-time.
bool is_rfc3339(std::string_view text);

}  // namespace quillet
