/*
 * Reads and writes project files as JSON. read_project fills a Project from a json::Reader, while
 * project_to_value and write_project_text give the same pretty form, the latter streamed in
 * pieces. A save goes through stage_project_file: it creates the folder, refuses to replace
 * anything but an earlier project, and stages the text under a temporary name, which
 * write_project_file then commits. read_project_file checks the bytes for UTF-8, then checks the
 * parse, that nothing trails it, and the version.
 */
#include "projects/project_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/fs.hpp"
#include "base/path_names.hpp"
#include "base/thread_role.hpp"
#include "base/utf8.hpp"

namespace quillet {

namespace fs = std::filesystem;

constexpr const char* kIsTheVideo = "That file is a video, not a project: choose another name.";

bool read_project(json::Reader& r, Project& out) {
  // Reset first because `out` may be reused: a file whose language is not read would otherwise
  // keep the earlier value.
  out.language.reset();
  return r.read_struct(
      "struct Project",
      {
          {"version", [&](json::Reader& x) { return x.read_u32(out.version); }},
          {"videoPath", [&](json::Reader& x) { return x.read_string(out.video_path); }},
          {"words", [&](json::Reader& x) { return deserialize_words(x, out.words); }},
          {"style", [&](json::Reader& x) { return x.read_value(out.style); }},
          {"modelId", [&](json::Reader& x) { return x.read_string(out.model_id); }},
          {"language", [&](json::Reader& x) { return x.read_optional_string(out.language); }, true},
          {"createdAt", [&](json::Reader& x) { return x.read_string(out.created_at); }},
          {"updatedAt", [&](json::Reader& x) { return x.read_string(out.updated_at); }},
      });
}

json::Value project_to_value(const Project& p) {
  json::Value style = p.style;
  // Sorting the copy's keys makes the style's output order the same whatever order its keys
  // arrived in.
  json::sort_keys(style);
  return json::Object{
      {"version", p.version},
      {"videoPath", p.video_path},
      {"words", words_to_value(p.words)},
      {"style", std::move(style)},
      {"modelId", p.model_id},
      {"language", p.language ? json::Value(*p.language) : json::Value(nullptr)},
      {"createdAt", p.created_at},
      {"updatedAt", p.updated_at},
  };
}

Status write_project_text(const Project& p, const PutPiece& put) {
  // The form of to_pretty_string(project_to_value(p)), made a word at a time and handed on
  // in pieces of about a megabyte, so that no copy of a long transcript is held.
  constexpr std::size_t kPiece = 1 << 20;
  // The head is written by hand at the pretty printer's indentation, two spaces a level.
  std::string out = "{\n  \"version\": " + std::to_string(p.version) + ",\n  \"videoPath\": ";
  json::append_pretty(out, p.video_path, 1);
  out += ",\n  \"words\": ";
  if (p.words.empty()) out += "[]";
  for (std::size_t i = 0; i < p.words.size(); ++i) {
    const Word& w = p.words[i];
    // The first word opens the array and later ones are separated by a comma, each on its own line
    // indented four spaces.
    out += i ? ",\n    " : "[\n    ";
    json::append_pretty(out, json::Object{{"text", w.text}, {"start", w.start}, {"end", w.end}}, 2);
    // Flushes once the buffer reaches 1 << 20 = 1,048,576 bytes; an error from put ends the write
    // and is returned as it is.
    if (out.size() >= kPiece) {
      if (auto st = put(out); !st) return st;
      out.clear();
    }
  }
  // An empty list was already written as "[]", so the closing bracket goes only after words.
  if (!p.words.empty()) out += "\n  ]";
  json::Value style = p.style;
  json::sort_keys(style);
  json::Value tail = json::Object{
      {"style", std::move(style)},
      {"modelId", p.model_id},
      {"language", p.language ? json::Value(*p.language) : json::Value(nullptr)},
      {"createdAt", p.created_at},
      {"updatedAt", p.updated_at},
  };
  // The tail's members, without its braces: "{\n" + members + "\n}".
  std::string rest = json::to_pretty_string(tail);
  // `rest` begins with "{\n"; substr(2) drops those two characters and keeps the members and the
  // closing "\n}", so "{\n  \"style\": …\n}" is appended as "  \"style\": …\n}".
  out += ",\n" + rest.substr(2);
  return put(out);
}

std::string project_temp_base(std::string_view target) {
  std::string named = path_names::with_extension(target, PROJECT_EXTENSION);
  // Falls back to the extension alone when the name has no file name part.
  return std::string(path_names::file_name(named).value_or(std::string_view(PROJECT_EXTENSION)));
}

std::string suggested_project_path(std::string_view video_path) {
  auto name = path_names::file_name(video_path);
  // A path without a file name gives the stem "project".
  std::string stem(name ? path_names::file_stem(*name) : std::string_view("project"));
  return path_names::with_file_name(video_path, stem + "." + std::string(PROJECT_EXTENSION));
}

namespace {

// Whether the file begins, after JSON's white space, with "{", as every project file does;
// the system's error when it cannot be read.
Result<bool> begins_as_project(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return error_from_errno(errno);
  char buf[512];
  bool found = false, brace = false;
  while (!found) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error ends the scan, so an empty, blank or unreadable body gives
    // false, not an error.
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !found; ++i) {
      char c = buf[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      found = true;
      brace = c == '{';
    }
  }
  ::close(fd);
  return brace;
}

std::string quoted_name(const std::string& target) {
  auto name = path_names::file_name(target);
  // The name is shown between curly quotes, with utf8_lossy so that bytes that are not UTF-8 can
  // still be shown.
  return "\u201c" + utf8_lossy(name ? *name : std::string_view(target)) + "\u201d";
}

// A save replaces only an earlier project: never the project's video, nor any other file.
// Each refusal says its own cause: a folder that cannot be written first, as no other name
// there would do either.
Status refuse_to_replace(const std::string& target, const Project& p) {
  struct stat st {};
  // No file under that name means nothing to replace; stat follows links, so a link is judged by
  // what it leads to.
  if (::stat(target.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return error_from_errno(EISDIR);
  auto parent = path_names::parent(target);
  // A bare file name has an empty parent, which stands for the current folder.
  std::string folder = parent && !parent->empty() ? std::string(*parent) : std::string(".");
  if (::access(folder.c_str(), W_OK) != 0) return error_from_errno(errno);
  // Checked before the kind of file, so saving over the video gets its own message.
  if (same_file(target, p.video_path)) return AppError::other(kIsTheVideo);
  if (!S_ISREG(st.st_mode))
    return AppError::other(quoted_name(target) +
                           " is not a file a project can be saved over: choose another name.");
  auto project = begins_as_project(target);
  if (!project) return std::move(project).error();
  if (!*project)
    return AppError::other(quoted_name(target) +
                           " is not a Quillet project, so it was not replaced: choose another name.");
  return {};
}

}  // namespace

Result<StagedWrite> stage_project_file(const std::string& target, const Project& p) {
  if (auto parent = path_names::parent(target); parent && !parent->empty()) {
    // The folders are made first so that the checks below and the staging find the real parent.
    std::error_code ec;
    fs::create_directories(fs::path(std::string(*parent)), ec);
    if (ec) return error_from_io(ec);
  }
  // Only now does a target such as "new/../talk.mp4" name the file it will replace.
  if (auto st = refuse_to_replace(target, p); !st) return std::move(st).error();
  return stage_file_write_pieces(
      target, [&](const PutPiece& put) { return write_project_text(p, put); }, project_temp_base(target));
}

Status write_project_file(const std::string& target, const Project& p) {
  auto staged = stage_project_file(target, p);
  if (!staged) return std::move(staged).error();
  return staged->commit();
}

Result<Project> read_project_file(const std::string& path) {
  assert_may_block();
  // Anything but a regular file, folders included, is reported as not found.
  if (!regular_file(path)) return AppError::not_found(path);
  auto bytes = read_file(path);
  if (!bytes) return std::move(bytes).error();
  if (!is_valid_utf8(*bytes)) return AppError::io("stream did not contain valid UTF-8");
  Project p;
  json::Reader r(*bytes);
  // r.end() refuses input left after the project object.
  if (!read_project(r, p) || !r.end())
    return AppError::other("This project file could not be read: " + r.error()->to_string());
  // Versions 0 and 1 are accepted; anything above is refused.
  if (p.version > 1) return AppError::other("This project was saved by a newer version of Quillet.");
  return p;
}

}  // namespace quillet
