// The preview commands: making a proxy, and the size and removal of the proxies kept in
// the cache folder.
#include "preview/commands.hpp"

#include <sys/stat.h>

#include <array>

#include "app/dirs.hpp"
#include "base/fs.hpp"
#include "preview/preview.hpp"

namespace quillet {

namespace {

namespace fs = std::filesystem;

struct PrepareArgs {
  std::string path;
  Channel on_event;
  static constexpr auto keys() {
    return std::tuple(arg("path", &PrepareArgs::path), arg("onEvent", &PrepareArgs::on_event));
  }
};

rt::Task<Result<JsonText>> prepare_preview(AppState&, PrepareArgs a, CancelHandle cancel) {
  if (auto st = check_request_path(a.path); !st) co_return std::move(st).error();
  auto r = co_await prepare_preview_file(a.path, a.on_event, cancel.get());
  if (!r) co_return std::move(r).error();
  co_return preview_result_json(*r);
}

std::uint64_t preview_files_size(const fs::path& cache_dir) {
  std::error_code ec;
  fs::directory_iterator it(cache_dir / "previews", ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    // The entry's own size: links are not followed, folders count as their entry.
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

Result<JsonText> preview_cache_size(AppState&, const NoArgs&) {
  auto dir = app_cache_dir();
  if (!dir) return std::move(dir).error();
  return respond_u64_result(preview_files_size(*dir));
}

// The preparations running are cancelled first: each removes its own partial file as it ends.
Result<JsonText> clear_preview_cache(AppState& state, const NoArgs&) {
  auto dir = app_cache_dir();
  if (!dir) return std::move(dir).error();
  state.runs.cancel_all("prepare_preview");
  auto st = remove_preview_files(*dir);
  if (!st) return std::move(st).error();
  return json_answer(nullptr);
}

constexpr std::array kCommands = {
    cancellable_task<prepare_preview>("prepare_preview"),
    blocking<preview_cache_size>("preview_cache_size"),
    blocking<clear_preview_cache>("clear_preview_cache"),
};

}  // namespace

CommandTable preview_commands() { return kCommands; }

}  // namespace quillet
