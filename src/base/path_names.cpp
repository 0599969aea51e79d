/*
 * Splits path text into components held as byte ranges of the original text, so results can be
 * views into the caller's string. Empty parts from repeated or trailing separators are dropped, as
 * is every "." except a leading one. The name operations all work from the last component or the
 * one before it, and same_path compares kinds and texts pair by pair. ".." is kept as a component
 * and never resolved.
 */
#include "base/path_names.hpp"

#include <vector>

namespace quillet::path_names {

namespace {

struct Component {
  enum class Kind { Root, CurDir, ParentDir, Normal } kind;
  std::size_t begin, end;  // byte range in the path
};

// For example, "/a//b/./c/" yields Root [0,1), then a, b and c as Normal; "./x" yields CurDir
// [0,1) followed by x.
std::vector<Component> components(std::string_view p) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    out.push_back({Component::Kind::Root, 0, 1});
    i = 1;
  }
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part == ".") {
      // Only a leading "." is kept: it makes the path explicitly relative.
      if (i == 0) out.push_back({Component::Kind::CurDir, i, j});
    } else if (part == "..") {
      out.push_back({Component::Kind::ParentDir, i, j});
    } else if (!part.empty()) {
      out.push_back({Component::Kind::Normal, i, j});
    }
    i = j + 1;
  }
  return out;
}

// Gives null for "", "/", "a/.." and ".", whose last component is not a normal name.
const Component* last_normal(const std::vector<Component>& comps) {
  if (comps.empty() || comps.back().kind != Component::Kind::Normal) return nullptr;
  return &comps.back();
}

void push_name(std::string& path, std::string_view name) {
  // A separator is added only when the path is non-empty and lacks one, so "/" plus "x" gives
  // "/x".
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
}

}  // namespace

std::optional<std::string_view> file_name(std::string_view path) {
  auto comps = components(path);
  const Component* last = last_normal(comps);
  if (!last) return std::nullopt;
  return path.substr(last->begin, last->end - last->begin);
}

std::optional<std::string_view> parent(std::string_view path) {
  auto comps = components(path);
  if (comps.empty() || comps.back().kind == Component::Kind::Root) return std::nullopt;
  // The cut is at the end of the second-to-last component: "a/b/" gives "a", "/a" gives "/", and
  // "clip.mp4" gives "".
  return path.substr(0, comps.size() > 1 ? comps[comps.size() - 2].end : 0);
}

std::string_view file_stem(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // "a.tar.gz" gives "a.tar"; ".mov" keeps its leading dot and stays whole.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string with_file_name(std::string_view path, std::string_view name) {
  auto comps = components(path);
  std::string out;
  // "a/b.txt" with "c" gives "a/c", while "a/.." has no file name and gives "a/../c".
  if (last_normal(comps)) {
    out = *parent(path);
  } else {
    out = path;
  }
  push_name(out, name);
  return out;
}

std::string with_extension(std::string_view path, std::string_view ext) {
  auto comps = components(path);
  const Component* last = last_normal(comps);
  if (!last) return std::string(path);
  std::string_view name = path.substr(last->begin, last->end - last->begin);
  // Everything after the stem is cut, trailing separators included: "d/clip.mp4/" with "wav" gives
  // "d/clip.wav", and an empty ext drops the extension.
  std::string out(path.substr(0, last->begin + file_stem(name).size()));
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  // "a//b/" equals "a/b", but "./a" differs from "a" because the leading CurDir is kept.
  auto ca = components(a), cb = components(b);
  if (ca.size() != cb.size()) return false;
  for (std::size_t k = 0; k < ca.size(); ++k) {
    if (ca[k].kind != cb[k].kind) return false;
    if (a.substr(ca[k].begin, ca[k].end - ca[k].begin) != b.substr(cb[k].begin, cb[k].end - cb[k].begin))
      return false;
  }
  return true;
}

}  // namespace quillet::path_names
