#pragma once

// Drives the command host from a test: one call per line in, one JSON line per reply or
// channel message out.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace quillet::testing {

struct HostReply {
  bool ok = false;
  json::Value value;  // the answer, or the error text as a string
  std::string line;   // the reply line as the host wrote it
  std::string error() const { return value.as_string() ? *value.as_string() : std::string(); }
};

class HostClient {
 public:
  // Starts the host found at `host_path` (the build's, by default) with extra environment.
  explicit HostClient(std::map<std::string, std::string> env = {}, std::string host_path = QUILLET_HOST_PATH);
  ~HostClient();
  HostClient(const HostClient&) = delete;

  // Sends one call and returns its id.
  int send(const std::string& cmd, json::Value args = json::Object{},
           const json::Value& extra = json::Object{});
  // Sends a call and waits for its reply; channel messages seen meanwhile are kept.
  HostReply call(const std::string& cmd, json::Value args = json::Object{},
                 const json::Value& extra = json::Object{});
  // Sends a call whose arguments are given as raw JSON text (bytes kept as they are).
  HostReply call_raw(const std::string& cmd, const std::string& args_text,
                     const std::string& extra_members = "");
  // Sends one raw request line.
  void send_line(const std::string& line);
  // Waits for the reply to `id`.
  HostReply wait(int id);
  // Channel messages received so far on `channel`, in order.
  std::vector<json::Value> messages(std::uint64_t channel) const;
  // Closes the host's input and waits for it to exit; returns its exit code.
  int close();
  int pid() const { return pid_; }

 private:
  bool read_line(std::string& line);
  void take(const json::Value& v);
  int pid_ = -1;
  std::string last_line_;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  int next_id_ = 1;
  std::map<int, HostReply> replies_;
  std::map<std::uint64_t, std::vector<json::Value>> channels_;
};

// A fresh temporary folder, removed with the object.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& data);

// Sets an environment variable for as long as the object lives (for the code under test
// in this process, such as the cache folder's XDG_CACHE_HOME).
struct ScopedEnv {
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quillet::testing
