/*
 * Registers probe_media, the one media command: it checks the requested path, awaits
 * probe_media_file and returns media_info_json's text, passing either step's error through
 * unchanged as the command's result.
 */
#include "media/commands.hpp"

#include <array>

#include "base/fs.hpp"
#include "media/probe.hpp"

namespace quillet {

namespace {

struct ProbeArgs {
  std::string path;
  static constexpr auto keys() { return std::tuple(arg("path", &ProbeArgs::path)); }
};

rt::Task<Result<JsonText>> probe_media(AppState&, ProbeArgs a) {
  if (auto st = check_request_path(a.path); !st) co_return std::move(st).error();
  auto info = co_await probe_media_file(a.path);
  if (!info) co_return std::move(info).error();
  co_return media_info_json(*info);
}

constexpr std::array kCommands = {
    task<probe_media>("probe_media"),
};

}  // namespace

CommandTable media_commands() { return kCommands; }

}  // namespace quillet
