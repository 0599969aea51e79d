#include "projects/project_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/child_process.hpp"
#include "core/path_names.hpp"
#include "projects/file_io.hpp"

namespace quillet {

namespace fs = std::filesystem;

bool read_project(json::Reader& r, Project& out) {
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

std::string project_temp_path(std::string_view target) {
  return path_names::with_extension(target, std::string(PROJECT_EXTENSION) + ".tmp");
}

std::string suggested_project_path(std::string_view video_path) {
  auto name = path_names::file_name(video_path);
  std::string stem(name ? path_names::file_stem(*name) : std::string_view("project"));
  return path_names::with_file_name(video_path, stem + "." + std::string(PROJECT_EXTENSION));
}

StagedProjectSave::StagedProjectSave(StagedProjectSave&& o) noexcept
    : fd_(o.fd_), temp_(std::move(o.temp_)), target_(std::move(o.target_)) {
  o.fd_ = -1;
}

StagedProjectSave::~StagedProjectSave() {
  if (fd_ >= 0) ::close(fd_);
}

Status StagedProjectSave::commit() {
  // Renamed while the lock is held, so a waiting save cannot truncate what is now the target.
  Status st;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) st = error_from_errno(errno);
  ::close(fd_);
  fd_ = -1;
  return st;
}

namespace {

// Opens the temporary file and takes its lock. Every save of one target goes through the
// same temporary path, so the lock serialises them, across threads and processes alike.
Result<int> open_locked_temp(const std::string& temp) {
  while (true) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return error_from_errno(errno);
    int rc;
    do rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return fd;  // no locking on this file system: save unguarded
    // A save that held the lock before us has renamed the file we opened onto its target;
    // writing there would change the target in place, so start over on a fresh file.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::stat(temp.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
}

}  // namespace

Result<StagedProjectSave> stage_project_file(const std::string& target, const Project& p) {
  if (auto parent = path_names::parent(target); parent && !parent->empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(std::string(*parent)), ec);
    if (ec) return error_from_io(ec);
  }
  std::string text = json::to_pretty_string(project_to_value(p));
  std::string temp = project_temp_path(target);
  auto fd = open_locked_temp(temp);
  if (!fd) return std::move(fd).error();
  StagedProjectSave staged(*fd, temp, target);
  if (::ftruncate(*fd, 0) != 0) return error_from_errno(errno);
  if (auto st = projects::write_all(*fd, text); !st) return std::move(st).error();
  // On disk before the rename, so a crash never leaves the target naming an empty file.
  if (::fsync(*fd) != 0) return error_from_errno(errno);
  return staged;
}

Status write_project_file(const std::string& target, const Project& p) {
  auto staged = stage_project_file(target, p);
  if (!staged) return std::move(staged).error();
  return staged->commit();
}

Result<Project> read_project_file(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(path), ec)) return AppError::not_found(path);
  auto bytes = projects::read_whole_file(path);
  if (!bytes) return std::move(bytes).error();
  if (!is_valid_utf8(*bytes)) return AppError::io("stream did not contain valid UTF-8");
  Project p;
  json::Reader r(*bytes);
  if (!read_project(r, p) || !r.end())
    return AppError::other("This project file could not be read: " + r.error()->to_string());
  if (p.version > 1) return AppError::other("This project was saved by a newer version of Quillet.");
  return p;
}

}  // namespace quillet
