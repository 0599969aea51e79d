#pragma once

// The per-user folders, each named after the application identifier and created on
// first use: data (speech models, style presets), configuration (recent list, window
// state) and cache (preview proxies), under the XDG base directories.

#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace quillet {

inline constexpr const char* kAppIdentifier = "com.quillet.desktop";

// HOME when set and not empty, else the user database's entry.
std::optional<std::filesystem::path> home_dir();

Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> app_config_dir();
Result<std::filesystem::path> app_cache_dir();

}  // namespace quillet
