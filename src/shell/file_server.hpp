#pragma once

// Local files for the player over HTTP on the loopback address (needs only GLib and
// libsoup, so the tests can reach it without a window).

#include <string>

namespace quillet {

struct FileServer;

// Listens on 127.0.0.1 on a random port, in the calling thread's default main context. A
// connection idle for `idle_timeout_sec` seconds is closed.
FileServer* start_file_server(unsigned idle_timeout_sec = 30);
// "http://127.0.0.1:<port>" and the path prefix "/<token>/".
std::string file_server_origin(const FileServer* s);
std::string file_server_prefix(const FileServer* s);

}  // namespace quillet
