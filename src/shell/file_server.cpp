// Local files for the player: WebKit's media stack will not play from a custom scheme, so
// files are served over HTTP on the loopback address, every path carrying a random token
// that only our page knows.

#include "shell/file_server.hpp"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "base/fs.hpp"

namespace quillet {

struct FileServer {
  SoupServer* server = nullptr;
  GSocket* listener = nullptr;
  unsigned idle_timeout_sec = 30;
  std::string host;    // 127.0.0.1:<port>, the only Host a request may name
  std::string origin;  // http://127.0.0.1:<port>
  std::string token;
};

namespace {

bool same_token(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Only what a player or an image needs; anything else could be run by the web view as a
// page or a script of this origin.
std::string_view media_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kTypes = {{
      {"mp4", "video/mp4"},   {"m4v", "video/x-m4v"},      {"mov", "video/quicktime"},
      {"webm", "video/webm"}, {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"},
      {"mpg", "video/mpeg"},  {"mpeg", "video/mpeg"},      {"wmv", "video/x-ms-wmv"},
      {"flv", "video/x-flv"}, {"3gp", "video/3gpp"},       {"ogv", "video/ogg"},
      {"ts", "video/mp2t"},   {"mp3", "audio/mpeg"},       {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},   {"wav", "audio/wav"},        {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},   {"opus", "audio/ogg"},       {"flac", "audio/flac"},
      {"png", "image/png"},   {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},   {"webp", "image/webp"},      {"bmp", "image/bmp"},
  }};
  std::size_t dot = path.rfind('.');
  std::size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(g_ascii_tolower(c));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

// The first range of a "Range" header against a file of `size` bytes. Whole: no usable
// range, serve the file; Partial: [first, last]; Unsatisfiable: answer 416.
enum class RangeAnswer { Whole, Partial, Unsatisfiable };

RangeAnswer first_range(std::string_view header, std::uint64_t size, std::uint64_t& first,
                        std::uint64_t& last) {
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  header = trim(header);
  if (!header.starts_with("bytes=")) return RangeAnswer::Whole;
  std::string_view spec = header.substr(6);
  spec = trim(spec.substr(0, spec.find(',')));
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeAnswer::Whole;
  std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
  // A number too large for 64 bits lies past any end.
  auto number = [](std::string_view v, std::uint64_t& out, bool& huge) {
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    huge = ec == std::errc::result_out_of_range;
    return huge || end == v.data() + v.size();
  };
  std::uint64_t from = 0, to = 0;
  bool from_huge = false, to_huge = false;
  if (a.empty()) {  // the last `to` bytes
    if (!number(b, to, to_huge)) return RangeAnswer::Whole;
    if (size == 0 || (to == 0 && !to_huge)) return RangeAnswer::Unsatisfiable;
    first = to_huge || to >= size ? 0 : size - to;
    last = size - 1;
    return RangeAnswer::Partial;
  }
  if (!number(a, from, from_huge)) return RangeAnswer::Whole;
  if (!b.empty() && !number(b, to, to_huge)) return RangeAnswer::Whole;
  if (!b.empty() && !from_huge && !to_huge && to < from) return RangeAnswer::Whole;
  if (from_huge || from >= size) return RangeAnswer::Unsatisfiable;
  first = from;
  last = b.empty() || to_huge || to >= size ? size - 1 : to;
  return RangeAnswer::Partial;
}

void set_status(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
}

// The answer's body is read from the file one piece at a time, each piece appended once
// the one before has gone out, so that memory stays flat whatever the file's size: a mapping
// of the whole file left every page sent resident. Each piece is read on a worker thread and
// handed to the loop that serves the answer: a read can wait on the disk for a long time
// (behind the writeback of a large file just written, say), and the loop is the window's.
// One piece is read ahead while the one before goes out, so the reads cost no throughput.
// With its body empty, libsoup pauses the answer until the next piece comes.
constexpr std::size_t kPieceBytes = 256 * 1024;

struct Piece {
  int fd;
  std::uint64_t at;
  std::size_t want, got = 0;
  guchar* buf;
  ~Piece() { g_free(buf); }
};

struct PieceReader {
  int fd;
  std::uint64_t next, end;       // the next piece to read, and the answer's end
  bool reading = false;          // a piece is on its way from the worker
  bool wanted = true;            // the body is empty: the next piece goes in as soon as it is read
  bool finished = false;         // the answer ended (sent, or the reader went away)
  std::unique_ptr<Piece> ready;  // read ahead, for when the piece before has gone out
  ~PieceReader() { ::close(fd); }
};

void read_next_piece(SoupServerMessage* msg, PieceReader* r);

void append_piece(SoupServerMessage* msg, PieceReader* r, std::unique_ptr<Piece> piece) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  r->wanted = false;
  if (piece->got < piece->want) {
    // The file shrank or failed under us: the promised length can no longer be kept, so
    // the connection ends and the player sees a short answer, never made-up bytes.
    r->next = r->end;
    if (GSocket* sock = soup_server_message_get_socket(msg)) g_socket_shutdown(sock, TRUE, TRUE, nullptr);
    soup_message_body_complete(body);
    return;
  }
  soup_message_body_append_take(body, std::exchange(piece->buf, nullptr), piece->want);
  if (piece->at + piece->want >= r->end) soup_message_body_complete(body);
  read_next_piece(msg, r);
}

// On the loop that started the read. The task holds the answer, and with it the reader.
void on_piece_read(GObject* source, GAsyncResult* result, gpointer user) {
  auto* msg = SOUP_SERVER_MESSAGE(source);
  auto* r = static_cast<PieceReader*>(user);
  r->reading = false;
  if (r->finished) return;
  std::unique_ptr<Piece> piece(static_cast<Piece*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
  if (!r->wanted) {
    r->ready = std::move(piece);
    return;
  }
  append_piece(msg, r, std::move(piece));
  soup_server_message_unpause(msg);
}

void read_next_piece(SoupServerMessage* msg, PieceReader* r) {
  if (r->next >= r->end || r->reading || r->ready || r->finished) return;
  r->reading = true;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, r->end - r->next));
  auto* piece = new Piece{r->fd, r->next, want, 0, static_cast<guchar*>(g_malloc(want))};
  r->next += want;
  GTask* task = g_task_new(msg, nullptr, on_piece_read, r);
  g_task_set_task_data(task, piece, nullptr);
  // The piece is the task's result, freed with the task when no one takes it.
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* piece = static_cast<Piece*>(data);
    piece->got = read_at(piece->fd, piece->at, piece->buf, piece->want);
    g_task_return_pointer(t, piece, [](gpointer p) { delete static_cast<Piece*>(p); });
  });
  g_object_unref(task);
}

void on_wrote_chunk(SoupServerMessage* msg, gpointer user) {
  auto* r = static_cast<PieceReader*>(user);
  if (r->finished) return;
  if (r->ready) {
    append_piece(msg, r, std::move(r->ready));
  } else {
    r->wanted = true;
    read_next_piece(msg, r);
  }
}

void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer user) {
  auto* fs = static_cast<FileServer*>(user);
  SoupMessageHeaders* req = soup_server_message_get_request_headers(msg);
  // A page of another name that was made to resolve to this address gets nothing.
  const char* host = soup_message_headers_get_one(req, "Host");
  if (!host || fs->host != host) {
    set_status(msg, SOUP_STATUS_MISDIRECTED_REQUEST);
    return;
  }
  const char* method = soup_server_message_get_method(msg);
  if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
    set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    return;
  }
  // "/<token>/<absolute path, percent-encoded as one segment>", decoded exactly once.
  std::string_view p = path ? path : "";
  if (p.size() < fs->token.size() + 2 || p[0] != '/' || p[fs->token.size() + 1] != '/' ||
      !same_token(p.substr(1, fs->token.size()), fs->token)) {
    set_status(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  std::string encoded(p.substr(fs->token.size() + 2));
  char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!decoded) {
    set_status(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  std::string file = decoded;
  g_free(decoded);
  if (file.empty() || file[0] != '/' || !regular_file(file)) {
    set_status(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    set_status(msg, SOUP_STATUS_FORBIDDEN);
    return;
  }
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(h, std::string(media_type_for(file)).c_str(), nullptr);
  soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(h, "Accept-Ranges", "bytes");
  soup_message_headers_replace(h, "Cache-Control", "no-store");

  // Ranges are answered here, one at most: libsoup's own answer to many ranges is a
  // multipart body built in memory, many times the file's size.
  const char* range = soup_message_headers_get_one(req, "Range");
  std::uint64_t first = 0, last = 0;
  RangeAnswer answer = range ? first_range(range, size, first, last) : RangeAnswer::Whole;
  soup_message_headers_remove(req, "Range");
  if (answer == RangeAnswer::Unsatisfiable) {
    ::close(fd);
    soup_message_headers_replace(h, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    return;
  }
  if (answer == RangeAnswer::Partial) {
    std::string cr =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    soup_message_headers_replace(h, "Content-Range", cr.c_str());
    set_status(msg, SOUP_STATUS_PARTIAL_CONTENT);
  } else {
    first = 0;
    last = size - 1;  // unused when the file is empty
    set_status(msg, SOUP_STATUS_OK);
  }
  std::uint64_t length = size == 0 ? 0 : last - first + 1;
  soup_message_headers_set_content_length(h, static_cast<goffset>(length));
  if (length == 0 || method == SOUP_METHOD_HEAD) {
    ::close(fd);
    return;
  }
  auto* piece = new PieceReader{fd, first, first + length, false, true, false, nullptr};
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  g_signal_connect_data(
      msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), piece,
      [](gpointer p, GClosure*) { delete static_cast<PieceReader*>(p); }, GConnectFlags(0));
  g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer p) {
                     static_cast<PieceReader*>(p)->finished = true;
                   }),
                   piece);
  read_next_piece(msg, piece);
}

// Connections are accepted here rather than by libsoup so that each gets an idle limit
// before any byte is read: an unfinished request must not hold the server for ever.
gboolean on_incoming(GSocket* listener, GIOCondition, gpointer user) {
  auto* fs = static_cast<FileServer*>(user);
  GSocket* sock = g_socket_accept(listener, nullptr, nullptr);
  if (!sock) return G_SOURCE_CONTINUE;
  g_socket_set_timeout(sock, fs->idle_timeout_sec);
  GSocketConnection* conn = g_socket_connection_factory_create_connection(sock);
  GSocketAddress* local = g_socket_get_local_address(sock, nullptr);
  GSocketAddress* remote = g_socket_get_remote_address(sock, nullptr);
  GError* err = nullptr;
  if (!soup_server_accept_iostream(fs->server, G_IO_STREAM(conn), local, remote, &err)) {
    if (err) g_error_free(err);
    g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
  }
  if (local) g_object_unref(local);
  if (remote) g_object_unref(remote);
  g_object_unref(conn);
  g_object_unref(sock);
  return G_SOURCE_CONTINUE;
}

}  // namespace

FileServer* start_file_server(unsigned idle_timeout_sec) {
  if (sodium_init() < 0) return nullptr;
  auto* fs = new FileServer;
  fs->idle_timeout_sec = idle_timeout_sec;
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  fs->token = hex;
  // Raw paths: the handler decodes the path itself, once.
  fs->server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr));
  soup_server_add_handler(fs->server, nullptr, on_request, fs, nullptr);

  GError* err = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* addr = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  fs->listener = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &err);
  bool ok =
      fs->listener && g_socket_bind(fs->listener, addr, TRUE, &err) && g_socket_listen(fs->listener, &err);
  g_object_unref(addr);
  GSocketAddress* bound = ok ? g_socket_get_local_address(fs->listener, &err) : nullptr;
  if (!bound) {
    g_printerr("[quillet] local file server: %s\n", err ? err->message : "cannot listen");
    if (err) g_error_free(err);
    if (fs->listener) g_object_unref(fs->listener);
    g_object_unref(fs->server);
    delete fs;
    return nullptr;
  }
  guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  fs->host = "127.0.0.1:" + std::to_string(port);
  fs->origin = "http://" + fs->host;
  g_socket_set_blocking(fs->listener, FALSE);
  GSource* src = g_socket_create_source(fs->listener, G_IO_IN, nullptr);
  g_source_set_callback(src, G_SOURCE_FUNC(on_incoming), fs, nullptr);
  g_source_attach(src, g_main_context_get_thread_default());
  g_source_unref(src);
  return fs;
}

std::string file_server_origin(const FileServer* s) { return s ? s->origin : ""; }
std::string file_server_prefix(const FileServer* s) { return s ? "/" + s->token + "/" : ""; }

}  // namespace quillet
