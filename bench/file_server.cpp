// The local-file server's hold on its loop: a file is written and at once served whole to a
// client reading as fast as it can (the player opening a video just made, the file's pages
// still on their way to the disk), while a 1 ms timer on the server's loop notes how late each
// of its ticks comes: the longest of those is the longest the loop was held. No peer: the
// figure is the hold itself, and the throughput.
//
//   build/bin/bench_file_server     (QUILLET_BENCH_MB=1024 MiB a file, QUILLET_BENCH_RUNS=3)

#include "shell/file_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../tests/host_client.cpp"
#include "bench_common.hpp"
#include "stats.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

// The loop's longest gap between two ticks of its 1 ms timer, in microseconds, since reset.
std::atomic<gint64> last_tick{0}, longest_gap{0};
std::atomic<int> late_ticks{0};  // ticks more than 10 ms after the one before

gboolean tick(gpointer) {
  gint64 now = g_get_monotonic_time(), last = last_tick.exchange(now);
  if (last) {
    gint64 gap = now - last;
    if (gap > longest_gap.load()) longest_gap = gap;
    if (gap > 10000) ++late_ticks;
  }
  return G_SOURCE_CONTINUE;
}

// The file's path as one percent-encoded segment, as the page writes it.
std::string percent_encoded(const std::string& file) {
  char* e = g_uri_escape_string(file.c_str(), nullptr, FALSE);
  std::string out = e;
  g_free(e);
  return out;
}

// Bytes received for a GET of `path`, read until the server closes.
std::uint64_t stream(int port, const std::string& host, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::uint64_t got = 0;
  std::vector<char> buf(1 << 20);
  for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) got += static_cast<std::uint64_t>(n);
  ::close(fd);
  return got;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::uint64_t mb = static_cast<std::uint64_t>(std::max(1, bench::env_int("QUILLET_BENCH_MB", 1024)));
  const int runs = bench::env_int("QUILLET_BENCH_RUNS", 3);
  std::printf(
      "each run writes a %llu MiB file and at once serves it whole to one client; a 1 ms timer on the "
      "server's loop measures how long the loop is held\n",
      static_cast<unsigned long long>(mb));
  std::promise<FileServer*> started;
  std::thread([&started] {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    started.set_value(start_file_server());
    GSource* timer = g_timeout_source_new(1);
    g_source_set_callback(timer, tick, nullptr, nullptr);
    g_source_attach(timer, ctx);
    g_main_loop_run(g_main_loop_new(ctx, FALSE));
  }).detach();
  FileServer* server = started.get_future().get();
  if (!server) return 1;
  std::string origin = file_server_origin(server);
  std::string host = origin.substr(std::string("http://").size());
  int port = std::stoi(host.substr(host.find(':') + 1));
  TempDir t;
  fs::path file = t / "video.mp4";
  struct Case {
    const char* name;
    std::vector<double> hold_ms, late, mb_s;
  };
  Case written{"just written", {}, {}, {}}, from_disk{"from the disk", {}, {}, {}};
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + i / 4093);
  for (int r = 0; r < runs; ++r) {
    {
      std::FILE* f = std::fopen(file.c_str(), "wb");
      for (std::uint64_t i = 0; f && i < mb; ++i) std::fwrite(block.data(), 1, block.size(), f);
      if (f) std::fclose(f);
    }
    for (Case* c : {&written, &from_disk}) {
      if (c == &from_disk) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
      }
      last_tick = 0;
      longest_gap = 0;
      late_ticks = 0;
      double t0 = bench::now_s();
      std::uint64_t got = stream(port, host, file_server_prefix(server) + percent_encoded(file.string()));
      double took = bench::now_s() - t0;
      c->hold_ms.push_back(static_cast<double>(longest_gap.load()) / 1000);
      c->late.push_back(late_ticks.load());
      c->mb_s.push_back(static_cast<double>(got) / 1048576 / took);
      if (got < (mb << 20))
        std::printf("run %d, %s: only %llu bytes served\n", r + 1, c->name,
                    static_cast<unsigned long long>(got));
    }
    fs::remove(file);
  }
  for (const Case* c : {&written, &from_disk})
    std::printf("%s: the loop's longest hold %s; ticks more than 10 ms late %s; served at %s\n", c->name,
                bench::summary(c->hold_ms, " ms", 1).c_str(), bench::summary(c->late, "", 0).c_str(),
                bench::summary(c->mb_s, " MiB/s", 0).c_str());
  for (const Case* c : {&written, &from_disk}) {
    std::string at = std::string(", ") + c->name;
    bench::figure("file server, the loop's longest hold while a file is served" + at + ", ms", c->hold_ms, 1);
    bench::figure("file server, its loop's ticks more than 10 ms late a stream" + at, c->late, 0);
    bench::figure("file server, MiB/s served" + at, c->mb_s, 0);
  }
  return 0;
}
