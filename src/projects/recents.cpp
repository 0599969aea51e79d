#include "projects/recents.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "app/own_files.hpp"
#include "app/staged_write.hpp"
#include "base/fs.hpp"
#include "base/path_names.hpp"
#include "base/utf8.hpp"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecentsFile = "recents.json";

// Each push reads, changes and rewrites the whole file: the operations take turns so
// that overlapping pushes never lose an item.
std::mutex recents_mutex;

std::vector<json::Reader::Field> required_fields(RecentItem& out) {
  return {
      {"path", [&](json::Reader& x) { return x.read_string(out.path); }},
      {"name", [&](json::Reader& x) { return x.read_string(out.name); }},
      {"isProject", [&](json::Reader& x) { return x.read_bool(out.is_project); }},
      {"openedAt", [&](json::Reader& x) { return x.read_string(out.opened_at); }},
  };
}

// The list in the file, empty when there is none. A file that cannot be read is set aside
// first, so that the next push starts a new list beside it rather than over it; an error
// when even that fails.
Result<std::vector<RecentItem>> load_unlocked(const fs::path& dir) {
  fs::path file = dir / kRecentsFile;
  auto text = read_own_file(file);
  std::vector<RecentItem> items;
  if (text && !*text) return items;
  bool ok = false;
  if (text && is_valid_utf8(**text)) {
    json::Reader r(**text);
    ok = r.read_seq([&](json::Reader& x) {
      RecentItem item;
      if (!read_recent_item(x, item)) return false;
      items.push_back(std::move(item));
      return true;
    });
    ok = ok && r.end();
  }
  if (!ok) {
    auto kept = set_aside_unreadable(file);
    if (!kept) return std::move(kept).error();
    return std::vector<RecentItem>{};
  }
  for (auto& item : items) item.exists = regular_file(item.path);
  return items;
}

}  // namespace

bool read_recent_item(json::Reader& r, RecentItem& out) {
  out.exists = false;
  auto fields = required_fields(out);
  fields.push_back({"exists", [&](json::Reader& x) { return x.read_bool(out.exists); }, true});
  json::Reader attempt = r;
  if (attempt.read_struct("struct RecentItem", fields)) {
    r = attempt;
    return true;
  }
  // The array form may leave "exists" out; objects already had their one chance.
  json::Reader probe = r;
  if (!probe.begin_seq("struct RecentItem")) {
    r = attempt;
    return false;
  }
  out.exists = false;
  return r.read_struct("struct RecentItem", required_fields(out));
}

json::Value recents_to_value(const std::vector<RecentItem>& items) {
  json::Array arr;
  arr.reserve(items.size());
  for (const auto& i : items)
    arr.emplace_back(json::Object{
        {"path", i.path},
        {"name", i.name},
        {"isProject", i.is_project},
        {"openedAt", i.opened_at},
        {"exists", i.exists},
    });
  return arr;
}

std::string recent_name(std::string_view path) {
  auto name = path_names::file_name(path);
  return std::string(name ? *name : path);
}

std::vector<RecentItem> load_recents(const fs::path& config_dir) {
  std::lock_guard lk(recents_mutex);
  auto items = load_unlocked(config_dir);
  return items ? std::move(*items) : std::vector<RecentItem>{};
}

Status push_recent_item(const fs::path& config_dir, const std::string& path, bool is_project,
                        const std::string& opened_at) {
  std::lock_guard lk(recents_mutex);
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  if (ec) return error_from_io(ec);
  auto loaded = load_unlocked(config_dir);
  if (!loaded) return std::move(loaded).error();
  auto& items = *loaded;
  std::erase_if(items, [&](const RecentItem& i) { return path_names::same_path(i.path, path); });
  items.insert(items.begin(), RecentItem{path, recent_name(path), is_project, opened_at, true});
  if (items.size() > MAX_RECENTS) items.resize(MAX_RECENTS);
  std::string text = json::to_pretty_string(recents_to_value(items));
  // Replaced whole, so a crash mid-write never leaves a list that reads as empty.
  return write_file_atomic(config_dir / kRecentsFile, text);
}

Status clear_recent_items(const fs::path& config_dir) {
  std::lock_guard lk(recents_mutex);
  fs::path file = config_dir / kRecentsFile;
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  if (::unlink(file.c_str()) != 0) return error_from_errno(errno);
  return {};
}

}  // namespace quillet
