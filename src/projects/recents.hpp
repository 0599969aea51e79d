#pragma once

// The recent list: the last videos and project files opened, newest first, in
// "recents.json" in the configuration folder.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace quillet {

inline constexpr std::size_t MAX_RECENTS = 12;

struct RecentItem {
  std::string path;
  std::string name;
  bool is_project = false;
  std::string opened_at;
  bool exists = false;  // recomputed on every read, never trusted from the file
  bool operator==(const RecentItem&) const = default;
};

// An object ("exists" optional) or an array of the four required values, "exists" optional
// after them.
bool read_recent_item(json::Reader& r, RecentItem& out);
// Members in declared order.
json::Value recents_to_value(const std::vector<RecentItem>& items);

// What the list shows for a new item: its file name, or the whole path without one.
std::string recent_name(std::string_view path);

// The list in file order with "exists" recomputed; empty when the file is missing or bad
// (a bad one is set aside).
std::vector<RecentItem> load_recents(const std::filesystem::path& config_dir);
// Puts the path first (replacing the same path), keeps 12 items and rewrites the file; a
// bad file that cannot be set aside is an error, never overwritten.
Status push_recent_item(const std::filesystem::path& config_dir, const std::string& path, bool is_project,
                        const std::string& opened_at);
// Removes the file; a missing one is fine.
Status clear_recent_items(const std::filesystem::path& config_dir);

}  // namespace quillet
