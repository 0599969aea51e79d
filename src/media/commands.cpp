#include "core/commands.hpp"

#include "media/probe.hpp"

namespace quillet::commands {

rt::Task<Result<Json>> probe_media(AppState&, Args args) {
  auto path = args.string("path");
  if (!path) co_return std::move(path).error();
  auto info = co_await probe_media_file(*path);
  if (!info) co_return std::move(info).error();
  co_return media_info_json(*info);
}

}  // namespace quillet::commands
