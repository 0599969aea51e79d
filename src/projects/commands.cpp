// The project and recent-list commands.
#include "projects/commands.hpp"

#include <array>

#include "app/dirs.hpp"
#include "app/own_files.hpp"
#include "base/fs.hpp"
#include "projects/project_file.hpp"
#include "projects/recents.hpp"
#include "projects/save_pieces.hpp"

namespace quillet {

namespace {

struct VideoPathArgs {
  std::string video_path;
  static constexpr auto keys() { return std::tuple(arg("videoPath", &VideoPathArgs::video_path)); }
};

struct WholeSave {
  std::string path;
  Project project;
  static constexpr auto keys() {
    return std::tuple(arg("path", &WholeSave::path), arg("project", &WholeSave::project, read_project));
  }
};

// The whole project in the arguments (the command host's scripts), or one piece of a save
// in a raw body, as the page sends every save.
struct SaveArgs {
  std::optional<WholeSave> whole;
  SavePiece piece;
  static Result<SaveArgs> read(Args& a) {
    if (a.raw) {
      auto piece = save_piece_from(a);
      if (!piece) return std::move(piece).error();
      return SaveArgs{std::nullopt, std::move(*piece)};
    }
    auto whole = read_args<WholeSave>(a);
    if (!whole) return std::move(whole).error();
    return SaveArgs{std::move(*whole), {}};
  }
};

struct PathArgs {
  std::string path;
  static constexpr auto keys() { return std::tuple(arg("path", &PathArgs::path)); }
};

struct PushRecentArgs {
  std::string path;
  bool is_project = false;
  std::string now;
  static constexpr auto keys() {
    return std::tuple(arg("path", &PushRecentArgs::path), arg("isProject", &PushRecentArgs::is_project),
                      arg("now", &PushRecentArgs::now));
  }
};

Result<JsonText> null_or_error(Status st) {
  if (!st) return std::move(st).error();
  return json_answer(nullptr);
}

Result<JsonText> suggested_project_path(AppState&, const VideoPathArgs& a) {
  return json::quote(quillet::suggested_project_path(a.video_path));
}

Result<JsonText> save_project(AppState& state, const SaveArgs& a) {
  if (!a.whole) return take_save_piece(state, a.piece);
  if (auto st = check_request_path(a.whole->path); !st) return std::move(st).error();
  return null_or_error(write_project_file(a.whole->path, a.whole->project));
}

// A task: a large project takes a while to read and must not hold up the calls behind it.
rt::Task<Result<JsonText>> load_project(AppState&, PathArgs a) {
  if (auto st = check_request_path(a.path); !st) co_return std::move(st).error();
  // Reading and parsing run on the blocking pool, so no worker waits on the disk either.
  // Named, not a temporary inside the co_await: GCC 12 mishandles those.
  auto read = [p = std::move(a.path)]() -> Result<JsonText> {
    auto project = read_project_file(p);
    if (!project) return std::move(project).error();
    return json::to_string(project_to_value(*project));
  };
  auto loaded = co_await rt::run_blocking(std::move(read));
  co_return loaded;
}

Result<JsonText> list_recents(AppState&, const NoArgs&) {
  auto dir = app_config_dir();
  if (!dir) return std::move(dir).error();
  return json::to_string(recents_to_value(load_recents(*dir)));
}

Result<JsonText> push_recent(AppState&, const PushRecentArgs& a) {
  if (auto st = check_request_path(a.path); !st) return std::move(st).error();
  auto dir = app_config_dir();
  if (!dir) return std::move(dir).error();
  return null_or_error(push_recent_item(*dir, a.path, a.is_project, a.now));
}

Result<JsonText> clear_recents(AppState&, const NoArgs&) {
  auto dir = app_config_dir();
  if (!dir) return std::move(dir).error();
  return null_or_error(clear_recent_items(*dir));
}

// The application's own files that could not be read this run and where each was kept,
// for the interface to tell the user.
Result<JsonText> set_aside_files(AppState&, const NoArgs&) {
  json::Array out;
  for (const auto& f : quillet::set_aside_files())
    out.emplace_back(json::Object{{"file", f.file}, {"keptAs", f.kept_as}});
  return json::to_string(out);
}

constexpr std::array kCommands = {
    now<suggested_project_path>("suggested_project_path"),
    blocking<save_project>("save_project"),
    task<load_project>("load_project"),
    blocking<list_recents>("list_recents"),
    blocking<push_recent>("push_recent"),
    blocking<clear_recents>("clear_recents"),
    now<set_aside_files>("set_aside_files"),
};

}  // namespace

CommandTable projects_commands() { return kCommands; }

}  // namespace quillet
