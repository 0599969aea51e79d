/*
 * Tests how the app finds tools and the caption fonts folder beside its executable, what arguments
 * and environment the built ffmpeg command starts with, and how the command host reports whether
 * its tools are available. Each test works in temporary folders; the host tests run a copy of the
 * host so that only the tools linked beside it are found.
 */
#include "app/sidecar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_client.hpp"

using namespace quillet;
using quillet::testing::HostClient;
using quillet::testing::TempDir;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) { quillet::testing::write_file(p, "#!/bin/sh\n"); }

// A copy of the command host in its own folder, so the tools beside it can be chosen.
fs::path host_copy(const TempDir& dir) {
  fs::path host = dir / "quillet_command_host";
  // The copy sits alone in the temporary folder, so it sees only the tools a test links or creates
  // there.
  fs::copy_file(QUILLET_HOST_PATH, host);
  return host;
}

}  // namespace

TEST(SidecarLookup, BesideTheExecutable) {
  TempDir exe;
  EXPECT_FALSE(resolve_sidecar("ffmpeg", exe.path));

  touch(exe / "ffmpeg");
  EXPECT_EQ(resolve_sidecar("ffmpeg", exe.path), exe / "ffmpeg");
  // Without an executable folder nothing is found, even though the file exists.
  EXPECT_FALSE(resolve_sidecar("ffmpeg", std::nullopt));

  // A folder of that name is not the tool.
  fs::create_directories(exe / "ffprobe");
  EXPECT_FALSE(resolve_sidecar("ffprobe", exe.path));
  // A link to a file counts.
  fs::create_symlink(exe / "ffmpeg", exe / "linked");
  EXPECT_EQ(resolve_sidecar("linked", exe.path), exe / "linked");
}

TEST(SidecarLookup, FontsFolderOrder) {
  TempDir root, dev;
  fs::path exe = root / "bin";
  fs::create_directories(exe);
  // Expected lookup order, as traced below: with neither folder present there is an error; with
  // only the development folder it is used; once the executable's own fonts folder exists, that
  // one wins.
  auto found = [&] { return find_fonts_dir(exe, dev.path); };
  auto missing = found();
  ASSERT_FALSE(missing);
  EXPECT_EQ(display_app_error(missing.error()),
            "The bundled caption fonts are missing \u2014 run scripts/extract-fonts");

  fs::create_directories(dev / "fonts");
  EXPECT_EQ(*found(), dev / "fonts");
  fs::create_directories(exe / "fonts");
  EXPECT_EQ(*found(), exe / "fonts");
  // A missing executable folder falls back to the development folder.
  EXPECT_EQ(*find_fonts_dir(std::nullopt, dev.path), dev / "fonts");
}

TEST(SidecarLookup, FfmpegCommandStartsWithTheCommonArguments) {
  auto cmd = ffmpeg_command();
  ASSERT_TRUE(cmd) << display_app_error(cmd.error());
  EXPECT_EQ(fs::path(cmd->program()).filename(), "ffmpeg");
  // The arguments as the started program has them, read while it waits for its input.
  cmd->args({"-f", "s16le", "-i", "pipe:0", "-f", "null", "-"}).std_in(Stdio::Piped).std_err(Stdio::Null);
  auto read_nul_list = [](const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> list;
    for (std::string a; std::getline(in, a, '\0');) list.push_back(a);
    return list;
  };
  std::vector<std::string> env;
  auto given = rt::block_on([&](Command c) -> rt::Task<std::vector<std::string>> {
    auto child = c.start();
    if (!child) co_return std::vector<std::string>();
    // Both /proc files are NUL-separated lists. They are read while ffmpeg is still blocked on its
    // piped input, so the process cannot have exited first.
    auto args = read_nul_list("/proc/" + std::to_string(child->id()) + "/cmdline");
    env = read_nul_list("/proc/" + std::to_string(child->id()) + "/environ");
    // Closing the pipe gives ffmpeg end of input, so it exits and the wait can finish.
    child->stdin_pipe.reset();
    co_await child->wait();
    co_return args;
  }(std::move(*cmd)));
  // It reads frames into huge pages, the user's other malloc settings kept.
  const char* own = std::getenv("GLIBC_TUNABLES");
  // A hugetlb setting the user already has is kept unchanged; otherwise it is appended after any
  // existing value. For example, "glibc.malloc.arena_max=2" becomes
  // "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", and an unset or empty value becomes
  // "glibc.malloc.hugetlb=1".
  const std::string expected = own && std::string(own).find("glibc.malloc.hugetlb") != std::string::npos
                                   ? std::string(own)
                                   : (own && *own ? std::string(own) + ":" : "") + "glibc.malloc.hugetlb=1";
  EXPECT_NE(std::find(env.begin(), env.end(), "GLIBC_TUNABLES=" + expected), env.end());
  ASSERT_GE(given.size(), 5u);
  // Entry 0 is the program, so the common arguments are entries 1 to 4.
  EXPECT_EQ(std::vector<std::string>(given.begin() + 1, given.begin() + 5),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-loglevel", "error"}));
}

TEST(SidecarLookup, HostAnswersFromItsOwnFolderAndKeepsTheFirstAnswer) {
  TempDir dir;
  fs::path host = host_copy(dir);
  // Only ffmpeg is present at first, so the host answers false.
  fs::create_symlink(*sidecar_path("ffmpeg"), dir / "ffmpeg");
  HostClient client({}, host.string());
  auto r = client.call("sidecars_available");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(json::to_string(r.value), "false");
  // ffprobe appearing later is not noticed in the same run.
  fs::create_symlink(*sidecar_path("ffprobe"), dir / "ffprobe");
  EXPECT_EQ(json::to_string(client.call("sidecars_available").value), "false");
  EXPECT_EQ(json::to_string(client.call("fast_export_available").value), "false");
  client.close();

  // A new host process checks again and now finds both tools; its first fast_export_available call
  // comes only after the fonts folder exists.
  HostClient again({}, host.string());
  EXPECT_EQ(json::to_string(again.call("sidecars_available").value), "true");
  fs::create_directories(dir / "fonts");
  EXPECT_EQ(json::to_string(again.call("fast_export_available").value), "true");
}

TEST(SidecarLookup, StartupLineNamesTheFirstMissingTool) {
  // The test build places both tools, so no failure line is produced.
  EXPECT_FALSE(sidecar_check_line().has_value());  // the build places both tools
  AppError e = AppError::sidecar_missing("ffmpeg");
  EXPECT_EQ(
      "[quillet] sidecar check failed: " + display_app_error(e) + "\n",
      "[quillet] sidecar check failed: The bundled ffmpeg tool is missing from the app. Reinstalling should "
      "fix it.\n");
}
