/*
 * Builds the content security policy text and decides which calls, file paths and addresses the
 * shell's operations accept. File paths are compared only after `resolved` has normalised them and
 * resolved their links. `under` then matches them component by component against a root. Paths
 * picked in dialogs go into a set that only the main thread touches; nothing in this file removes
 * entries from it. A path that cannot be resolved comes back empty, and every check treats that as
 * a refusal.
 */
#include "shell/security.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/thread_role.hpp"

namespace quillet {

std::string policy_text(const std::vector<CspDirective>& csp, std::string_view file_origin,
                        const std::vector<std::string>& script_hashes) {
  std::string out;
  for (const auto& d : csp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ' + s;
      if (s == "asset:" && !file_origin.empty()) out += ' ' + std::string(file_origin);
      if (s == "ipc:") out += " ipc://localhost";
    }
    if (d.name == "script-src")
      for (const auto& h : script_hashes) out += ' ' + h;
  }
  return out;
}

namespace {

// Matches whole components, so "/home/ab" is not under "/home/a". An empty root admits nothing.
bool under(const std::filesystem::path& p, const std::filesystem::path& root) {
  if (root.empty()) return false;
  auto r = root.begin();
  auto i = p.begin();
  for (; r != root.end(); ++r, ++i) {
    if (r->empty()) continue;  // a trailing separator
    if (i == p.end() || *i != *r) return false;
  }
  return i != p.end();  // "**" matches what lies below, not the folder itself
}

// Returns an empty path on any filesystem error, so that a path that cannot be resolved is refused
// rather than compared as given.
std::filesystem::path resolved(const std::filesystem::path& p) {
  std::error_code ec;
  auto r = std::filesystem::weakly_canonical(p, ec);
  return ec ? std::filesystem::path() : r;
}

}  // namespace

bool page_is_ours(std::string_view page_uri) { return page_uri.starts_with(std::string(kAppOrigin) + "/"); }

bool caller_admitted(std::string_view window_label, std::string_view page_uri) {
  return window_label == "main" && page_is_ours(page_uri);
}

namespace {
std::set<std::filesystem::path> picked_paths;
}  // namespace

void admit_picked_path(const std::filesystem::path& path) {
  assert_on(ThreadRole::Main);
  auto p = resolved(path);
  if (!p.empty()) picked_paths.insert(p);
}

bool path_was_picked(const std::filesystem::path& path) {
  assert_on(ThreadRole::Main);
  auto p = resolved(path);
  if (p.empty()) return false;
  // A picked folder admits what lies below it.
  for (const auto& picked : picked_paths)
    if (p == picked || under(p, picked)) return true;
  return false;
}

bool path_in_fs_scope(const std::filesystem::path& path, const std::filesystem::path& app_data,
                      const std::filesystem::path& home) {
  // Relative paths are refused before resolution. Each root is resolved on every call, so links
  // inside a root are followed the same way as links in the path.
  if (!path.is_absolute()) return false;
  auto p = resolved(path);
  if (p.empty()) return false;
  for (const auto& root : {app_data, home}) {
    if (root.empty()) continue;
    if (under(p, resolved(root))) return true;
  }
  return false;
}

bool url_in_opener_scope(std::string_view url) {
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.size() > scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), url.begin(),
                   [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); }))
      return true;
  }
  return false;
}

}  // namespace quillet
