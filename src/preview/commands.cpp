#include "core/commands.hpp"

#include <sys/stat.h>

#include "preview/preview.hpp"

namespace quillet::commands {

namespace fs = std::filesystem;

rt::Task<Result<Json>> prepare_preview(AppState&, Args args) {
  auto path = args.string("path");
  if (!path) co_return std::move(path).error();
  auto ch = args.channel("onEvent");
  if (!ch) co_return std::move(ch).error();
  auto r = co_await prepare_preview_file(*path, *ch);
  if (!r) co_return std::move(r).error();
  co_return preview_result_json(*r);
}

Result<std::uint64_t> preview_files_size(const fs::path& cache_dir) {
  std::error_code ec;
  fs::directory_iterator it(cache_dir / "previews", ec);
  if (ec) return std::uint64_t{0};
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    // The entry's own size: links are not followed, folders count as their entry.
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

Status remove_preview_files(const fs::path& cache_dir) {
  fs::path previews = cache_dir / "previews";
  std::error_code ec;
  if (!fs::exists(previews, ec)) return {};
  fs::remove_all(previews, ec);
  if (ec) return error_from_io(ec);
  return {};
}

}  // namespace quillet::commands
