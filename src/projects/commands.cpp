// The project and recent-list commands: arguments first, then the work.
#include "core/commands.hpp"

#include "core/dirs.hpp"
#include "projects/project_file.hpp"
#include "projects/recents.hpp"

namespace quillet::commands {

namespace {

Result<Json> null_or_error(Status st) {
  if (!st) return std::move(st).error();
  return Json("null");
}

}  // namespace

Result<Json> suggested_project_path(AppState&, const Args& a) {
  auto video = a.string("videoPath");
  if (!video) return std::move(video).error();
  return json::quote(quillet::suggested_project_path(*video));
}

Result<Json> save_project(AppState&, const Args& a) {
  auto path = a.string("path");
  if (!path) return std::move(path).error();
  auto project = a.record<Project>("project", read_project);
  if (!project) return std::move(project).error();
  return null_or_error(write_project_file(*path, *project));
}

rt::Task<Result<Json>> load_project(AppState&, Args a) {
  auto path = a.string("path");
  if (!path) co_return std::move(path).error();
  // Reading and parsing run on the blocking pool, so no worker waits on the disk either.
  // Named, not a temporary inside the co_await: GCC 12 mishandles those.
  auto read = [p = std::move(*path)]() -> Result<Json> {
    auto project = read_project_file(p);
    if (!project) return std::move(project).error();
    return json::to_string(project_to_value(*project));
  };
  auto loaded = co_await rt::run_blocking(std::move(read));
  co_return loaded;
}

Result<Json> list_recents(AppState&, const Args&) {
  auto dir = app_config_dir();
  if (!dir) return std::move(dir).error();
  return json::to_string(recents_to_value(load_recents(*dir)));
}

Result<Json> push_recent(AppState&, const Args& a) {
  auto path = a.string("path");
  if (!path) return std::move(path).error();
  auto is_project = a.boolean("isProject");
  if (!is_project) return std::move(is_project).error();
  auto now = a.string("now");
  if (!now) return std::move(now).error();
  auto dir = app_config_dir();
  if (!dir) return std::move(dir).error();
  return null_or_error(push_recent_item(*dir, *path, *is_project, *now));
}

Result<Json> clear_recents(AppState&, const Args&) {
  auto dir = app_config_dir();
  if (!dir) return std::move(dir).error();
  return null_or_error(clear_recent_items(*dir));
}

}  // namespace quillet::commands
