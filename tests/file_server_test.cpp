/*
 * Tests a local HTTP file server by sending hand-written requests over real loopback sockets.
 * RunningServer starts the server on a detached thread that has its own GLib main context and
 * loop. The helpers connect, send raw HTTP, read until the server closes, and split the reply into
 * a status, lower-cased headers and a body. Every test except the idle-timeout one shares the
 * server from shared_server, so none of them may depend on another's connections. The checks cover
 * host matching, content types, path encoding, byte ranges, idle closing, memory use, concurrent
 * answers and a file that shrinks while it is being served.
 */
#include "shell/file_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "host_client.hpp"

using namespace quillet;
using quillet::testing::TempDir;
using quillet::testing::write_file;
namespace fs = std::filesystem;

namespace {

// A file server on a thread of its own with its own main loop, as the shell runs it on the
// main thread. It lives until the tests end.
struct RunningServer {
  FileServer* server = nullptr;
  int port = 0;
  // The lambda captures `started` by reference. The constructor blocks in fut.get() until
  // set_value has run, and the lambda never touches `started` after that. ctx is pushed as the
  // thread default before start_file_server runs, so sources added to the thread-default context
  // land on this loop.
  explicit RunningServer(unsigned idle_timeout_sec = 30) {
    std::promise<FileServer*> started;
    auto fut = started.get_future();
    std::thread([&started, idle_timeout_sec] {
      GMainContext* ctx = g_main_context_new();
      g_main_context_push_thread_default(ctx);
      started.set_value(start_file_server(idle_timeout_sec));
      GMainLoop* loop = g_main_loop_new(ctx, FALSE);
      // g_main_loop_run does not return here, so the loop, the context and the server stay alive
      // until the process exits.
      g_main_loop_run(loop);
    }).detach();
    server = fut.get();
    port = std::stoi(file_server_origin(server).substr(std::string("http://127.0.0.1:").size()));
  }
  // This is the only Host value the tests expect to be served; AnswersOnlyItsOwnHostName shows
  // other spellings get 421.
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  // The address path of a file, encoded as the page does it (encodeURIComponent).
  std::string path_of(const std::string& file) const {
    // Every byte outside letters, digits and -_.!~*'() is percent-encoded, the slash included. For
    // example, "/tmp/a b" is appended to the prefix as "%2Ftmp%2Fa%20b". Multibyte UTF-8 is
    // encoded one byte at a time.
    std::string out = file_server_prefix(server);
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : file) {
      if (std::isalnum(c) ||
          std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        // High nibble first, then low: a space (0x20) becomes "%20".
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }
};

// Opens a blocking TCP connection to loopback and returns -1 when connect fails.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the server closes, or -1 bytes read when it has not within `wait`.
std::string read_until_closed(int fd, std::chrono::milliseconds wait, bool& closed) {
  std::string out;
  // The deadline is set once, so `wait` bounds the whole read, not each recv.
  auto deadline = std::chrono::steady_clock::now() + wait;
  closed = false;
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fd, POLLIN, 0};
    // On a poll timeout or error, the bytes read so far are returned and `closed` stays false.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // An orderly shutdown (0) or a recv error both count as closed.
    if (n <= 0) {
      closed = true;
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& n) const {
    auto it = headers.find(n);
    return it == headers.end() ? "<none>" : it->second;
  }
};

// Sends the whole request at once, reads until close for up to 10 seconds, and then parses.
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
Reply send_request(int port, const std::string& request) {
  int fd = connect_to(port);
  Reply r;
  if (fd < 0) return r;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  bool closed = false;
  std::string raw = read_until_closed(fd, std::chrono::seconds(10), closed);
  ::close(fd);
  std::size_t end = raw.find("\r\n\r\n");
  // Without a blank line ending the head, the Reply keeps status 0 and an empty body, and the
  // test's expectations fail on that.
  if (end == std::string::npos) return r;
  r.body = raw.substr(end + 4);
  std::size_t pos = raw.find("\r\n");
  // The status sits at a fixed offset: in "HTTP/1.1 206 Partial Content", characters 9 to 11 are
  // "206".
  r.status = std::stoi(raw.substr(9, 3));
  // `pos` always points at the CRLF before a header line. The loop ends when the CRLF found is the
  // one at `end`, which begins the blank line.
  while (pos < end) {
    std::size_t next = raw.find("\r\n", pos + 2);
    std::string line = raw.substr(pos + 2, next - pos - 2);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The value starts at the first non-space after the colon. A repeated header keeps its last
      // value.
      r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    pos = next;
  }
  return r;
}

// Connection: close makes the server end the reply by closing, which read_until_closed needs.
// `extra` must hold whole header lines, each ending in CRLF.
Reply get(const RunningServer& s, const std::string& path, const std::string& extra = "",
          std::string host = "") {
  if (host.empty()) host = s.host();
  return send_request(
      s.port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + extra + "\r\n");
}

RunningServer& shared_server() {
  // A function-local static is built once, on first use, and lives until the process exits.
  static RunningServer s;
  return s;
}

}  // namespace

TEST(FileServer, AnswersOnlyItsOwnHostName) {
  auto& s = shared_server();
  TempDir dir;
  write_file(dir / "clip.mp4", "video bytes");
  std::string path = s.path_of((dir / "clip.mp4").string());
  EXPECT_EQ(get(s, path).status, 200);
  EXPECT_EQ(get(s, path).body, "video bytes");
  // Each host differs from host() by name, by a missing port or by the port number, and each must
  // get 421 with no file bytes.
  for (std::string host :
       {"localhost:" + std::to_string(s.port), "attacker.example:" + std::to_string(s.port),
        std::string("127.0.0.1"), "127.0.0.1:" + std::to_string(s.port + 1)}) {
    Reply r = get(s, path, "", host);
    EXPECT_EQ(r.status, 421) << host;
    EXPECT_EQ(r.body.find("video bytes"), std::string::npos) << host;
  }
  // An HTTP/1.0 request with no Host header is only required not to succeed or leak the file; no
  // particular status is required.
  Reply no_host = send_request(s.port, "GET " + path + " HTTP/1.0\r\n\r\n");
  EXPECT_NE(no_host.status, 200);
  EXPECT_EQ(no_host.body.find("video bytes"), std::string::npos);
}

TEST(FileServer, ServesOnlyMediaTypesAndNeverLetsTheViewSniff) {
  auto& s = shared_server();
  TempDir dir;
  struct Case {
    const char* name;
    const char* type;
  };
  std::vector<Case> cases = {
      {"clip.mp4", "video/mp4"},
      {"CLIP.MOV", "video/quicktime"},
      {"talk.webm", "video/webm"},
      {"proxy.mkv", "video/x-matroska"},
      {"voice.m4a", "audio/mp4"},
      {"still.png", "image/png"},
      {"photo.JPG", "image/jpeg"},
      {"page.html", "application/octet-stream"},
      {"page.htm", "application/octet-stream"},
      {"art.svg", "application/octet-stream"},
      {"code.js", "application/octet-stream"},
      {"sheet.xhtml", "application/octet-stream"},
      {"no extension", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // Every file gets the same markup and script, so the type must come from the extension and not
    // from the content.
    write_file(dir / c.name, "<html><script>alert(1)</script></html>");
    Reply r = get(s, s.path_of((dir / c.name).string()));
    EXPECT_EQ(r.status, 200) << c.name;
    // CLIP.MOV and photo.JPG show that extensions match regardless of case. Anything outside the
    // media list, including a name with no extension, must be application/octet-stream.
    EXPECT_EQ(r.header("content-type"), c.type) << c.name;
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << c.name;
  }
}

TEST(FileServer, EveryFileNameRoundTripsThroughItsAddress) {
  auto& s = shared_server();
  TempDir dir;
  std::vector<std::string> names = {
      "take%41.txt", "takeA.txt",     "100% final.txt", "with  two spaces.mp4", "ünïcødé 字幕.mp4",
      "#hash.mp4",   "what?.mp4",     "new\nline.mp4",  "plus+and&amp;=.mp4",   "%2F.mp4",
      "%.mp4",       "tab\there.mp4", ".hidden.mp4",
  };
  // Both "take%41.txt" and "takeA.txt" exist. path_of sends the first as "take%2541.txt", so
  // decoding it twice would wrongly serve takeA.
  for (const auto& n : names) write_file(dir / n, "file " + n);
  for (const auto& n : names) {
    Reply r = get(s, s.path_of((dir / n).string()));
    EXPECT_EQ(r.status, 200) << n;
    EXPECT_EQ(r.body, "file " + n) << n;
  }
  // In a folder with the same troubles.
  fs::create_directories(dir / "a %25 b?" / "c#");
  write_file(dir / "a %25 b?" / "c#" / "x.mp4", "deep");
  EXPECT_EQ(get(s, s.path_of((dir / "a %25 b?" / "c#" / "x.mp4").string())).body, "deep");
}

TEST(FileServer, RangesAreClampedToTheFileAndOneAtMost) {
  auto& s = shared_server();
  TempDir dir;
  const std::uint64_t size = 1048576;
  std::string content(size, '\0');
  // The content varies with position, so any wrong offset shows in the body comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 256);
  write_file(dir / "clip.mp4", content);
  std::string path = s.path_of((dir / "clip.mp4").string());
  // "bytes=0-" plus 1000 more ",0-" makes 1001 ranges; the server must still answer with one
  // whole-file 206.
  std::string many = "bytes=0-";
  for (int i = 0; i < 1000; ++i) many += ",0-";
  struct Case {
    std::string range;
    int status;
    std::string content_range;   // "<none>" when absent
    std::uint64_t from, length;  // of the body
  };
  // An end past the file is clamped: 1048570-9999999 gives 1048570-1048575, 6 bytes. A suffix of
  // 10 starts at 1048576-10 = 1048566. Numbers too big for 64 bits clamp as an end or suffix but
  // give 416 as a start. Only the first of several ranges is served. A reversed range, a malformed
  // value or another unit gets a plain 200.
  std::vector<Case> cases = {
      {"bytes=0-99", 206, "bytes 0-99/1048576", 0, 100},
      {"bytes=1048570-9999999", 206, "bytes 1048570-1048575/1048576", 1048570, 6},
      {"bytes=1048575-", 206, "bytes 1048575-1048575/1048576", 1048575, 1},
      {"bytes=-10", 206, "bytes 1048566-1048575/1048576", 1048566, 10},
      {"bytes=-99999999999999999999", 206, "bytes 0-1048575/1048576", 0, size},
      {"bytes=0-99999999999999999999", 206, "bytes 0-1048575/1048576", 0, size},
      {"bytes=10-19,30-39", 206, "bytes 10-19/1048576", 10, 10},
      {many, 206, "bytes 0-1048575/1048576", 0, size},
      {"bytes=1048576-", 416, "bytes */1048576", 0, 0},
      {"bytes=99999999999999999999-", 416, "bytes */1048576", 0, 0},
      {"bytes=-0", 416, "bytes */1048576", 0, 0},
      {"bytes=20-10", 200, "<none>", 0, size},
      {"bytes=abc", 200, "<none>", 0, size},
      {"items=0-5", 200, "<none>", 0, size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.substr(0, 40));
    Reply r = get(s, path, "Range: " + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-range"), c.content_range);
    EXPECT_EQ(r.header("content-range").find("bytes -"), std::string::npos) << "a negative number";
    EXPECT_EQ(r.body.size(), c.length);
    EXPECT_TRUE(r.body == content.substr(c.from, c.length));
    // A multi-range request must never turn into a multipart answer.
    EXPECT_EQ(r.header("content-type").rfind("multipart", 0), std::string::npos);
  }
}

TEST(FileServer, ClosesConnectionsLeftIdle) {
  // A one-second idle timeout makes the close show well within the 10-second read window.
  RunningServer s(1);
  TempDir dir;
  write_file(dir / "clip.mp4", "video bytes");
  struct Case {
    const char* name;
    std::string sent;
  };
  std::vector<Case> cases = {
      {"nothing sent", ""},
      {"half a request line", "GET /"},
      {"a head never finished",
       "GET " + s.path_of((dir / "clip.mp4").string()) + " HTTP/1.1\r\nHost: " + s.host() + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_to(s.port);
    ASSERT_GE(fd, 0);
    if (!c.sent.empty()) ::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
    bool closed = false;
    read_until_closed(fd, std::chrono::seconds(10), closed);
    EXPECT_TRUE(closed) << "still open after 10 seconds";
    ::close(fd);
  }
  // A kept-alive connection serves a request and is then closed once idle.
  int fd = connect_to(s.port);
  // This request omits Connection: close, so the idle timeout is the only thing that can end the
  // connection after the answer.
  std::string req =
      "GET " + s.path_of((dir / "clip.mp4").string()) + " HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  bool closed = false;
  std::string got = read_until_closed(fd, std::chrono::seconds(10), closed);
  EXPECT_NE(got.find("video bytes"), std::string::npos);
  EXPECT_TRUE(closed);
  ::close(fd);
}

namespace {

// This process's resident memory in KiB, file pages it maps included.
long resident_kib() {
  // The VmRSS value is read in kB; stol skips the leading spaces and stops at " kB". Returns -1 if
  // the line is absent.
  std::string status = quillet::testing::read_file("/proc/self/status");
  std::size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// One mebibyte of block `index`: its number first, so a piece sent out of place shows.
std::string block_of(std::uint64_t index) {
  // A 1 MiB fill that depends only on position. Its first 8 bytes are then overwritten with
  // `index` in host byte order.
  std::string b(1 << 20, '\0');
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 31 + i / 4093);
  std::memcpy(b.data(), &index, sizeof index);
  return b;
}

// A file of `blocks` such blocks, written one at a time.
bool write_blocks(const fs::path& path, std::uint64_t blocks) {
  // Writes one block at a time, so the whole file is never held in memory. A failed open or any
  // short write returns false.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  for (std::uint64_t b = 0; ok && b < blocks; ++b) {
    std::string data = block_of(b);
    ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  }
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

TEST(FileServer, AnOpenEndedRangeOfAHugeFileKeepsMemoryFlat) {
  auto& s = shared_server();
  TempDir dir;
  // Real blocks: a sparse file's holes would be served from the zero page.
  const std::uint64_t blocks = 1100, size = blocks << 20;
  ASSERT_TRUE(write_blocks(dir / "talk.mp4", blocks));
  long before = resident_kib();
  int fd = connect_to(s.port);
  ASSERT_GE(fd, 0);
  std::string req = "GET " + s.path_of((dir / "talk.mp4").string()) + " HTTP/1.1\r\nHost: " + s.host() +
                    "\r\nRange: bytes=0-\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);

  // The player reads on while the answer is open; stop a little before its end.
  std::string got, head;
  std::uint64_t body_bytes = 0, next_block = 0;
  long most = before;
  char buf[1 << 16];
  // Stops 8 MiB before the end, while the answer is still open.
  while (body_bytes < size - (8 << 20)) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 30000), 0) << "stalled after " << body_bytes << " bytes";
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << "closed after " << body_bytes << " bytes";
    got.append(buf, static_cast<std::size_t>(n));
    // Bytes are gathered until the blank line appears; everything after it is the start of the
    // body.
    if (head.empty()) {
      std::size_t end = got.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      head = got.substr(0, end);
      got.erase(0, end + 4);
      ASSERT_EQ(head.substr(0, 12), "HTTP/1.1 206") << head;
      // The whole file must be announced: "bytes 0-1153433599/1153433600".
      EXPECT_NE(head.find("Content-Range: bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size)),
                std::string::npos)
          << head;
    }
    while (got.size() >= (1u << 20)) {
      // Each complete MiB must equal the next block in order. Because the block index is in its
      // first 8 bytes, a misplaced block fails the check.
      ASSERT_TRUE(got.compare(0, 1 << 20, block_of(next_block)) == 0) << "block " << next_block;
      got.erase(0, 1 << 20);
      ++next_block;
      body_bytes += 1 << 20;
      // Resident memory is sampled every 64 MiB received.
      if (next_block % 64 == 0) most = std::max(most, resident_kib());
    }
  }
  most = std::max(most, resident_kib());
  ::close(fd);
  // The server runs in this process, so its buffers and mapped file pages count toward VmRSS.
  // Growth must stay under 64 MiB (65536 KiB) while over 1 GiB passes through.
  EXPECT_LT(most - before, 64 * 1024) << "resident memory grew from " << before << " KiB to " << most
                                      << " KiB while " << body_bytes << " bytes were served";
}

namespace {

// Sends a GET for `path` with `range` on a connection of its own, left open for the caller.
int open_answer(const RunningServer& s, const std::string& path, const std::string& range) {
  // Returns the descriptor, or -1, with the request already sent. Connection: close makes the end
  // of the answer close the connection.
  int fd = connect_to(s.port);
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + s.host() +
                    "\r\nConnection: close\r\nRange: " + range + "\r\n\r\n";
  if (fd >= 0) ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  return fd;
}

// Reads at most `most` bytes of an answer (head included) from `fd`; stops early when closed.
std::string read_some(int fd, std::size_t most, bool& closed) {
  std::string out;
  closed = false;
  char buf[1 << 16];
  while (out.size() < most) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    // Each recv asks for no more than what remains, so the result never exceeds `most`. A
    // 10-second poll timeout stops early with `closed` false.
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, most - out.size()), 0);
    if (n <= 0) {
      closed = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string body_of(const std::string& raw) {
  std::size_t end = raw.find("\r\n\r\n");
  // Returns an empty body when no blank line ends the head.
  return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

}  // namespace

// Several answers of many pieces at once, read in turns, one of them dropped half way: each
// gets exactly its own range, and the server goes on answering after the one that left.
TEST(FileServer, AnswersOfManyPiecesAtOnceEachGetTheirOwnBytes) {
  auto& s = shared_server();
  TempDir dir;
  const std::uint64_t blocks = 24, size = blocks << 20;
  std::string content;
  for (std::uint64_t b = 0; b < blocks; ++b) content += block_of(b);
  write_file(dir / "talk.mp4", content);
  std::string path = s.path_of((dir / "talk.mp4").string());
  struct Answer {
    std::uint64_t first, last;
    std::string got = {};
    int fd = -1;
    bool closed = false;
  };
  // The ranges overlap and start at different offsets. The second one is 8 MiB + 12346 bytes long:
  // (11<<20)+12345 - (3<<20) + 1.
  std::vector<Answer> answers = {{0, size - 1}, {3 << 20, (11 << 20) + 12345}, {(5 << 20) + 7, size - 1}};
  for (auto& a : answers)
    a.fd = open_answer(s, path, "bytes=" + std::to_string(a.first) + "-" + std::to_string(a.last));
  // A fourth client reads about 1 MiB and then hangs up in the middle of its answer.
  int leaving = open_answer(s, path, "bytes=0-");
  bool left_closed = false;
  read_some(leaving, 1 << 20, left_closed);
  ::close(leaving);
  // Each pass reads up to 300 KiB from every answer still open, so the three are served
  // interleaved. The loop ends once all three have closed.
  for (bool open = true; open;) {
    open = false;
    for (auto& a : answers) {
      if (a.closed) continue;
      bool closed = false;
      a.got += read_some(a.fd, 300 * 1024, closed);
      a.closed = closed;
      open = open || !closed;
    }
  }
  for (auto& a : answers) {
    ::close(a.fd);
    std::string body = body_of(a.got);
    EXPECT_NE(a.got.find("Content-Range: bytes " + std::to_string(a.first) + "-" + std::to_string(a.last) +
                         "/" + std::to_string(size)),
              std::string::npos);
    ASSERT_EQ(body.size(), a.last - a.first + 1) << "from " << a.first;
    // The body must be the file's own bytes from `first`, which catches any bytes taken from a
    // neighbouring answer.
    EXPECT_TRUE(body == content.substr(a.first, body.size())) << "from " << a.first;
  }
  // The server must still answer after a client left mid-answer.
  Reply after = get(s, path, "Range: bytes=100-199\r\n");
  EXPECT_EQ(after.status, 206);
  EXPECT_TRUE(after.body == content.substr(100, 100));
}

// A file cut short while it is served: the answer ends, shorter than promised, and every byte
// it carried is the file's own.
TEST(FileServer, AFileCutShortWhileServedEndsItsAnswerShort) {
  auto& s = shared_server();
  TempDir dir;
  const std::uint64_t blocks = 64, size = blocks << 20;
  ASSERT_TRUE(write_blocks(dir / "talk.mp4", blocks));
  int fd = open_answer(s, s.path_of((dir / "talk.mp4").string()), "bytes=0-");
  ASSERT_GE(fd, 0);
  bool closed = false;
  // Reading 1 MiB first ensures the answer is under way before the file is cut.
  std::string got = read_some(fd, 1 << 20, closed);
  ASSERT_FALSE(closed);
  // The file is cut to 2 MiB while the answer still promises 64 MiB.
  fs::resize_file(dir / "talk.mp4", 2 << 20);
  // Up to the full size plus 4096 bytes for the head is read; the server is expected to close
  // before that.
  got += read_some(fd, size + 4096, closed);
  ::close(fd);
  EXPECT_TRUE(closed) << "the answer did not end";
  std::string body = body_of(got);
  EXPECT_LT(body.size(), size);
  std::string prefix;
  // The expected prefix is rebuilt from the blocks, so a body of any length must match the file's
  // original first bytes.
  for (std::uint64_t b = 0; prefix.size() < body.size(); ++b) prefix += block_of(b);
  EXPECT_TRUE(body == prefix.substr(0, body.size())) << body.size() << " bytes";
}
