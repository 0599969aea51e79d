#pragma once

// Semantic versions ("1.2.3", "v1.2.3-beta.2+build.5") and their order of precedence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // the pre-release identifiers; empty for a release
};

// A leading "v" is allowed; build metadata is read and dropped. None when malformed.
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as a is below, equal to or above b. A pre-release is below
// its release; build metadata does not count.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace quillet
