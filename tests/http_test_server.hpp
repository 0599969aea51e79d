/*
 * Runs a loopback HTTP server for download tests on a port chosen by the kernel. A background
 * thread polls for connections every 50 ms, reads only the request head, records the request under
 * a mutex, and hands the socket to the test's handler. It then shuts the socket down and closes
 * it. Because connections are served one after another, a handler that blocks holds back every
 * later connection. `StalledHost` and `serve_content` are ready-made handlers built from
 * `send_all` and `head`.
 */
#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for download tests: one connection at a time, each
// answered by the test's handler, which writes the raw response and may pause or cut it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillet::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  // Returns an empty string for a missing header. `name` must be lower case to match.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class HttpTestServer {
 public:
  using Handler = std::function<void(const HttpRequest&, int fd)>;

  explicit HttpTestServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which `getsockname` reads back into `port_`.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpTestServer() {
    // The serve loop sees `stop_` within one 50 ms poll timeout. The join still waits for a
    // handler that is running.
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string base_url() const { return origin() + "/owner/whisper.cpp/resolve/main"; }
  // Returns a copy taken under the lock, because the server thread appends to the list.
  std::vector<HttpRequest> requests() const {
    std::lock_guard lk(m_);
    return requests_;
  }

  static void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      // Loops over partial sends. MSG_NOSIGNAL makes a send to a closed peer return an error
      // instead of raising SIGPIPE, and on error the rest of the data is dropped.
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  static std::string head(int status, const std::string& reason, std::uint64_t content_length,
                          const std::string& extra = "") {
    // For example, `head(200, "OK", 5)` gives "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection:
    // close\r\n\r\n". Each header in `extra` must end with "\r\n".
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: " + std::to_string(content_length) + "\r\nConnection: close\r\n" + extra +
           "\r\n";
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      HttpRequest req;
      // Only a request whose head arrives in full reaches the handler. Either way, shutting the
      // socket down before closing it ends the response for the client.
      if (read_request(fd, req)) {
        {
          std::lock_guard lk(m_);
          requests_.push_back(req);
        }
        handler_(req, fd);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  static bool read_request(int fd, HttpRequest& req) {
    std::string buf;
    char c[4096];
    // Reads until the blank line that ends the head. Any body bytes already received are ignored.
    while (buf.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, c, sizeof c, 0);
      if (n <= 0) return false;
      buf.append(c, static_cast<std::size_t>(n));
    }
    std::size_t line_end = buf.find("\r\n");
    std::string first = buf.substr(0, line_end);
    // The method is the text before the first space, and the target is the text between the first
    // and second spaces.
    req.method = first.substr(0, first.find(' '));
    std::size_t t0 = first.find(' ') + 1;
    req.target = first.substr(t0, first.find(' ', t0) - t0);
    std::size_t pos = line_end + 2;
    while (true) {
      std::size_t e = buf.find("\r\n", pos);
      if (e == pos || e == std::string::npos) break;
      std::string line = buf.substr(pos, e - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Names are lower-cased and leading spaces are dropped from values, so "Range: bytes=10-"
        // is stored as `headers["range"] = "bytes=10-"`. A repeated header keeps its last value.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        std::size_t v = line.find_first_not_of(' ', colon + 1);
        req.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      pos = e + 2;
    }
    return true;
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex m_;
  std::vector<HttpRequest> requests_;
};

// A host that sends the head and the first `sent` bytes of `content`, then nothing until
// the test lets it go (or ten minutes pass) and hangs up.
struct StalledHost {
  std::promise<void> gate;
  // `gate` and `opened` are declared before `server`, so they exist before the handler can run on
  // the server thread.
  std::shared_future<void> opened = gate.get_future().share();
  HttpTestServer server;
  StalledHost(const std::string& content, std::size_t sent)
      : server([this, &content, sent](const HttpRequest&, int fd) {
          HttpTestServer::send_all(fd,
                                   HttpTestServer::head(200, "OK", content.size()) + content.substr(0, sent));
          opened.wait_for(std::chrono::minutes(10));
        }) {}
  // `release` runs in the destructor body, before `server` is destroyed, so a stalled handler
  // returns and the server's join can finish.
  ~StalledHost() { release(); }
  void release() {
    try {
      // A second release throws `future_error`, which is swallowed, so an explicit `release`
      // followed by the destructor is allowed.
      gate.set_value();
    } catch (const std::future_error&) {
    }
  }
};

// Serves `content` for every request, answering a "Range: bytes=N-" with 206 when
// `honour_range` is set (and 200 with the whole body otherwise).
inline HttpTestServer::Handler serve_content(const std::string& content, bool honour_range = true) {
  // `content` is captured by reference, so it must outlive the server.
  return [&content, honour_range](const HttpRequest& req, int fd) {
    std::string range = req.header("range");
    // Prefix test for "bytes=". `stoull` stops at the '-', so an end value is ignored: "bytes=2-5"
    // still sends from byte 2 to the end.
    if (honour_range && range.rfind("bytes=", 0) == 0) {
      std::uint64_t from = std::stoull(range.substr(6));
      // A start at or past the end gets a 416 with an empty body.
      if (from >= content.size()) {
        HttpTestServer::send_all(fd, HttpTestServer::head(416, "Range Not Satisfiable", 0));
        return;
      }
      std::string body = content.substr(from);
      // For 10 bytes of content and "bytes=4-", this sends 206 with 6 bytes and "Content-Range:
      // bytes 4-9/10".
      HttpTestServer::send_all(fd, HttpTestServer::head(206, "Partial Content", body.size(),
                                                        "Content-Range: bytes " + std::to_string(from) + "-" +
                                                            std::to_string(content.size() - 1) + "/" +
                                                            std::to_string(content.size()) + "\r\n") +
                                       body);
      return;
    }
    HttpTestServer::send_all(fd, HttpTestServer::head(200, "OK", content.size()) + content);
  };
}

}  // namespace quillet::testing
