// Local files for the player: WebKit's media stack will not play from a custom scheme, so
// files are served over HTTP on the loopback address, every path carrying a random token
// that only our page knows. libsoup answers Range requests itself.

#include <libsoup/soup.h>
#include <sodium.h>

#include <cstring>

#include "shell/shell.hpp"

namespace quillet {

struct FileServer {
  SoupServer* server = nullptr;
  std::string origin;  // http://127.0.0.1:<port>
  std::string token;
};

namespace {

bool same_token(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void not_found(SoupServerMessage* msg) { soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr); }

void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer user) {
  auto* fs = static_cast<FileServer*>(user);
  const char* method = soup_server_message_get_method(msg);
  if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  // "/<token>/<absolute path, percent-encoded as one segment>"
  std::string_view p = path ? path : "";
  if (p.size() < fs->token.size() + 2 || p[0] != '/' || p[fs->token.size() + 1] != '/' ||
      !same_token(p.substr(1, fs->token.size()), fs->token)) {
    not_found(msg);
    return;
  }
  std::string encoded(p.substr(fs->token.size() + 2));
  char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!decoded) {
    not_found(msg);
    return;
  }
  std::string file = decoded;
  g_free(decoded);
  if (file.empty() || file[0] != '/' || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) {
    not_found(msg);
    return;
  }
  GMappedFile* mapped = g_mapped_file_new(file.c_str(), FALSE, nullptr);
  if (!mapped) {
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    return;
  }
  GBytes* bytes = g_mapped_file_get_bytes(mapped);
  g_mapped_file_unref(mapped);
  char* type = g_content_type_guess(file.c_str(), nullptr, 0, nullptr);
  char* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(h, mime ? mime : "application/octet-stream", nullptr);
  soup_message_headers_replace(h, "Accept-Ranges", "bytes");
  soup_message_headers_replace(h, "Cache-Control", "no-store");
  g_free(mime);
  g_free(type);
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
  g_bytes_unref(bytes);
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
}

}  // namespace

FileServer* start_file_server() {
  if (sodium_init() < 0) return nullptr;
  auto* fs = new FileServer;
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  fs->token = hex;
  fs->server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr));
  soup_server_add_handler(fs->server, nullptr, on_request, fs, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* addr = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  GError* err = nullptr;
  gboolean ok = soup_server_listen(fs->server, addr, static_cast<SoupServerListenOptions>(0), &err);
  g_object_unref(addr);
  if (!ok) {
    g_printerr("[quillet] local file server: %s\n", err ? err->message : "cannot listen");
    if (err) g_error_free(err);
    g_object_unref(fs->server);
    delete fs;
    return nullptr;
  }
  GSList* uris = soup_server_get_uris(fs->server);
  if (uris) {
    GUri* u = static_cast<GUri*>(uris->data);
    fs->origin = "http://127.0.0.1:" + std::to_string(g_uri_get_port(u));
  }
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return fs;
}

std::string file_server_origin(const FileServer* s) { return s ? s->origin : ""; }
std::string file_server_prefix(const FileServer* s) { return s ? "/" + s->token + "/" : ""; }

}  // namespace quillet
