/*
 * Implements the media test helpers: running the build's tools as child processes without a shell,
 * making small clips with ffmpeg's lavfi sources, and inspecting results through ffprobe, decoded
 * RGB frames, /proc and folder listings. Every tool run goes through run_program. It throws, with
 * the command line and the error output, when the child cannot start, its output cannot be
 * collected, or it exits unsuccessfully. HostDir prepares a temporary folder with a copy of the
 * command host, to which tests add linked or fake tools and fonts.
 */
#include "media_fixtures.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "base/child_process.hpp"
#include "media/tool_output.hpp"

namespace quillet::testing {

namespace fs = std::filesystem;

// QUILLET_HOST_PATH names the build's host binary; the tools are looked for in the same folder.
fs::path bin_dir() { return fs::path(QUILLET_HOST_PATH).parent_path(); }

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

ToolRun run_program(const std::string& program, const std::vector<std::string>& args) {
  // The joined line is used only in error messages; the child gets the arguments as they are,
  // unquoted.
  std::string line = program;
  for (const auto& a : args) line += " " + a;
  auto child =
      Command(program).args(args).std_out(Stdio::Piped).std_err(Stdio::Piped).kill_if_released(true).start();
  if (!child) throw std::runtime_error(line + ": " + display_app_error(child.error()));
  auto got = wait_task(media::collect_output(*child));
  if (!got) throw std::runtime_error(line + ": " + display_app_error(got.error()));
  // An unsuccessful exit throws with the status text and everything the tool wrote to stderr.
  if (!got->status.success())
    throw std::runtime_error(line + ": " + got->status.to_string() + "\n" + got->stderr_bytes);
  return {std::move(got->stdout_bytes), std::move(got->stderr_bytes)};
}

ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args) {
  return run_program((bin_dir() / tool).string(), args);
}

ToolRun run_ffmpeg(const std::vector<std::string>& args) {
  // -nostdin stops ffmpeg from reading the test's input, and -y lets it overwrite existing
  // outputs.
  std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  return run_tool("ffmpeg", all);
}

fs::path make_media(const fs::path& out, const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  // The file: prefix makes ffmpeg take the output as a plain file path even if it contains a
  // colon.
  all.push_back("file:" + out.string());
  run_ffmpeg(all);
  return out;
}

fs::path make_clip(const fs::path& out, const std::string& codec_args, double seconds,
                   const std::string& size) {
  std::string d = std::to_string(seconds);
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=30:d=" + d,
                                   "-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + d};
  // Splitting on whitespace means no single option value may contain a space.
  std::istringstream words(codec_args);
  for (std::string w; words >> w;) args.push_back(w);
  return make_media(out, args);
}

fs::path make_vfr_clip(const fs::path& out, int fps_a, int fps_b, double seconds_each) {
  // Frames are generated at the least common multiple of the two rates and then thinned. For 24
  // and 30 the base is 120, and the select keeps every 5th frame before `each` seconds and every
  // 4th after. The escaped commas stop the filter parser from splitting there.
  int base = std::lcm(fps_a, fps_b);
  std::string each = std::to_string(seconds_each), total = std::to_string(2 * seconds_each);
  return make_media(out, {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=" + std::to_string(base) + ":d=" + total,
                          "-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + total, "-vf",
                          "select=if(lt(t\\," + each + ")\\,not(mod(n\\," + std::to_string(base / fps_a) +
                              "))\\,not(mod(n\\," + std::to_string(base / fps_b) + ")))",
                          "-fps_mode", "vfr", "-c:v", "libx264", "-c:a", "aac", "-shortest"});
}

fs::path make_joined_clip(const fs::path& out, int fps_a, int fps_b, double seconds_each) {
  std::string list;
  for (int fps : {fps_a, fps_b}) {
    // Each part is written beside the output and named after its rate, for example out.mp4.24.mp4.
    fs::path part = out.string() + "." + std::to_string(fps) + ".mp4";
    make_media(part, {"-f", "lavfi", "-i",
                      "testsrc2=s=160x120:r=" + std::to_string(fps) + ":d=" + std::to_string(seconds_each),
                      "-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + std::to_string(seconds_each), "-c:v",
                      "libx264", "-c:a", "aac", "-shortest"});
    list += "file '" + part.string() + "'\n";
  }
  fs::path list_file = out.string() + ".txt";
  write_file(list_file, list);
  // -safe 0 lets the list name absolute paths, and -c copy joins the parts without re-encoding.
  run_ffmpeg({"-f", "concat", "-safe", "0", "-i", list_file.string(), "-c", "copy", out.string()});
  return out;
}

fs::path make_truncated_clip(const fs::path& out, double seconds) {
  // +faststart moves the index to the front, so halving the file keeps the index but drops later
  // media data.
  make_clip(out, "-c:v libx264 -c:a aac -shortest -movflags +faststart", seconds);
  fs::resize_file(out, fs::file_size(out) / 2);
  return out;
}

int count_frames(const fs::path& video) {
  auto run = run_tool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                  "stream=nb_read_frames", "-of", "csv=p=0", "file:" + video.string()});
  // csv=p=0 prints only the count; atoi gives 0 for text that is not a number.
  return std::atoi(run.out.c_str());
}

SourceBytes::SourceBytes(fs::path p) : path(std::move(p)), bytes(read_file(path)) {}

bool SourceBytes::unchanged() const {
  std::error_code ec;
  // A path that is gone or no longer a regular file counts as changed; the error_code form keeps
  // is_regular_file from throwing.
  return fs::is_regular_file(path, ec) && read_file(path) == bytes;
}

std::vector<fs::path> spellings_of(const fs::path& source) {
  fs::path dir = source.parent_path(), name = source.filename();
  // The symbolic link's target is the bare name, so it resolves within the same folder. Both link
  // names are fixed, so a second call for one folder throws on the existing names.
  fs::create_symlink(name, dir / "symlink.mp4");
  fs::create_hard_link(source, dir / "hardlink.mp4");
  return {source, dir / "." / name, dir / "missing" / ".." / name, dir / "symlink.mp4", dir / "hardlink.mp4"};
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // On an error such as a missing folder the iterator is the end iterator, so the result is an
  // empty list rather than a throw.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> kids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string stat = read_file(e.path() / "stat");
    // The parent id follows the state letter after the last ')', because the command name may
    // contain ')'; stat text without any ')' is skipped.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      kids.push_back(static_cast<pid_t>(std::stoi(e.path().filename().string())));
  }
  return kids;
}

HostDir::HostDir() {
  // add keeps the copy's other permission bits while granting its owner read, write and execute.
  fs::copy_file(QUILLET_HOST_PATH, host());
  fs::permissions(host(), fs::perms::owner_all, fs::perm_options::add);
}

void HostDir::link_tool(const std::string& name) const {
  // canonical resolves the build's link to the real tool, so the new link works from this folder.
  fs::create_symlink(fs::canonical(bin_dir() / name), dir.path / name);
}

void HostDir::fake_tool(const std::string& name, const std::string& script) const {
  write_file(dir.path / name, "#!/bin/sh\n" + script + "\n");
  // The permissions are replaced with owner_all, which leaves the script readable, writable and
  // executable by its owner only.
  fs::permissions(dir.path / name, fs::perms::owner_all);
}

void HostDir::fonts(const fs::path& from_dir) const {
  fs::create_directories(dir.path / "fonts");
  // Without a folder argument the system DejaVu folder is used. Only .ttf files are linked, and a
  // missing source folder throws.
  fs::path src = from_dir.empty() ? fs::path("/usr/share/fonts/truetype/dejavu") : from_dir;
  for (const auto& e : fs::directory_iterator(src))
    if (e.path().extension() == ".ttf")
      fs::create_symlink(e.path(), dir.path / "fonts" / e.path().filename());
}

std::map<std::string, std::string> isolated_env(const fs::path& home) {
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()}};
}

}  // namespace quillet::testing

namespace quillet::testing {

std::string decode_frame_rgb(const fs::path& video, int index) {
  // Selects frame `index` by number, converts limited-range BT.709 YUV to packed RGB24, and writes
  // one raw frame to stdout; those bytes are returned.
  return run_ffmpeg({"-i", "file:" + video.string(), "-vf",
                     "select=eq(n\\," + std::to_string(index) +
                         "),scale=in_color_matrix=bt709:in_range=tv,format=rgb24",
                     "-frames:v", "1", "-f", "rawvideo", "pipe:1"})
      .out;
}

Rgb pixel_at(const std::string& rgb, int width, int x, int y) {
  // Pixels are three bytes each in rows of `width`: x 1, y 2 in a 160-wide frame starts at
  // (2*160+1)*3 = 963.
  std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  // A pixel whose bytes run past the data gives -1 on every channel instead of reading out of
  // range.
  if (i + 2 >= rgb.size()) return {-1, -1, -1};
  // Casting through unsigned char keeps bytes above 127 in 0..255 instead of making them negative.
  auto u = [&](std::size_t k) { return static_cast<int>(static_cast<unsigned char>(rgb[k])); };
  return {u(i), u(i + 1), u(i + 2)};
}

bool near_colour(Rgb got, Rgb want, int tol) {
  // Each channel is checked on its own, and a difference equal to tol still passes.
  return std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol &&
         std::abs(got.b - want.b) <= tol;
}

}  // namespace quillet::testing
