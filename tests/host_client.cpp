/*
 * Implements the test process's side of the command host and the small file helpers. `HostClient`
 * spawns the host with two pipes as its stdin and stdout and writes one JSON request per line.
 * Every line read back goes through `take`: lines with a "channel" member are appended to that
 * channel's message list, and lines with a numeric "id" become a `HostReply` kept by id. `wait`
 * reads lines until its id is present, so replies to other ids and channel messages that arrive
 * first are stored for later. `close` ends the host's input, drains what remains, then reaps the
 * process.
 */
#include "host_client.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quillet::testing {

// The child's environment is this process's environment minus every key in `env`, followed by
// `env`'s own entries, so overrides replace inherited values.
HostClient::HostClient(std::map<std::string, std::string> env, std::string host_path) {
  int to_host[2], from_host[2];
  if (pipe(to_host) != 0 || pipe(from_host) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    // The key is the text before the first '='.
    auto key = s.substr(0, s.find('='));
    if (!env.count(key)) env_strings.push_back(s);
  }
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // In the child, stdin becomes the read end of `to_host` and stdout the write end of `from_host`.
  posix_spawn_file_actions_adddup2(&fa, to_host[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_host[1], 1);
  // The child closes the parent's pipe ends, so the host sees end of input once the parent closes
  // `in_`.
  posix_spawn_file_actions_addclose(&fa, to_host[1]);
  posix_spawn_file_actions_addclose(&fa, from_host[0]);
  char* argv[] = {host_path.data(), nullptr};
  if (posix_spawn(&pid_, host_path.c_str(), &fa, nullptr, argv, envp.data()) != 0)
    throw std::runtime_error("cannot start " + host_path);
  posix_spawn_file_actions_destroy(&fa);
  ::close(to_host[0]);
  ::close(from_host[1]);
  // The parent keeps the write end of the request pipe as `in_` and the read end of the reply pipe
  // as `out_`.
  in_ = fdopen(to_host[1], "w");
  out_ = fdopen(from_host[0], "r");
}

HostClient::~HostClient() { close(); }

int HostClient::close() {
  // Returns -1 once already closed, so the destructor after an explicit `close` does nothing.
  if (pid_ < 0) return -1;
  if (in_) fclose(in_);
  in_ = nullptr;
  std::string line;
  // Draining the remaining output lets the host finish writing before `waitpid`, and still records
  // late replies and channel messages. Lines that are not valid JSON are skipped here.
  while (read_line(line)) {
    json::Value v;
    json::Error e;
    if (json::parse(line, v, e)) take(v);
  }
  if (out_) fclose(out_);
  out_ = nullptr;
  int st = 0;
  waitpid(pid_, &st, 0);
  pid_ = -1;
  // Returns the exit status, or 128 plus the signal number; for example, SIGKILL (9) gives 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int HostClient::send(const std::string& cmd, json::Value args, const json::Value& extra) {
  int id = next_id_++;
  // Ids start at 1 and increase per request, whether sent by `send` or `call_raw`.
  json::Object req{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  // Members of `extra` are added at the top level of the request, next to id, cmd and args.
  if (const auto* o = extra.as_object())
    for (const auto& kv : *o) req.push_back(kv);
  std::string line = json::to_string(json::Value(std::move(req))) + "\n";
  fwrite(line.data(), 1, line.size(), in_);
  fflush(in_);
  return id;
}

// `args_text` and `extra_members` are pasted verbatim, so `extra_members` must begin with a comma
// to keep the line valid JSON, for example ",\"x\":1".
HostReply HostClient::call_raw(const std::string& cmd, const std::string& args_text,
                               const std::string& extra_members) {
  int id = next_id_++;
  send_line("{\"id\":" + std::to_string(id) + ",\"cmd\":" + json::quote(cmd) + ",\"args\":" + args_text +
            extra_members + "}");
  return wait(id);
}

void HostClient::send_line(const std::string& line) {
  std::string l = line + "\n";
  fwrite(l.data(), 1, l.size(), in_);
  fflush(in_);
}

// Reads up to and excluding '\n'. At end of input, a final line without a newline still counts if
// it is not empty.
bool HostClient::read_line(std::string& line) {
  line.clear();
  if (!out_) return false;
  int c;
  while ((c = fgetc(out_)) != EOF) {
    if (c == '\n') return true;
    line += static_cast<char>(c);
  }
  return !line.empty();
}

void HostClient::take(const json::Value& v) {
  if (const auto* ch = v.get("channel")) {
    const auto* m = v.get("message");
    channels_[static_cast<std::uint64_t>(ch->as_number()->as_f64())].push_back(m ? *m : json::Value());
    return;
  }
  const auto* id = v.get("id");
  if (!id || !id->as_number()) return;
  HostReply r;
  r.line = last_line_;
  // `ok` is true only if "ok" is present, is a boolean and is true. `value` then comes from
  // "value" on success or "error" otherwise.
  r.ok = v.get("ok") && v.get("ok")->as_bool() && *v.get("ok")->as_bool();
  const auto* val = v.get(r.ok ? "value" : "error");
  r.value = val ? *val : json::Value();
  replies_[static_cast<int>(id->as_number()->as_f64())] = std::move(r);
}

// Throws if the host's output ends or a line is not JSON before the reply comes. The reply stays
// stored, so waiting again on the same id returns at once.
HostReply HostClient::wait(int id) {
  while (!replies_.count(id)) {
    std::string line;
    if (!read_line(line)) throw std::runtime_error("command host ended before replying");
    json::Value v;
    json::Error e;
    if (!json::parse(line, v, e)) throw std::runtime_error("bad host line: " + line);
    last_line_ = line;
    take(v);
  }
  return replies_[id];
}

HostReply HostClient::call(const std::string& cmd, json::Value args, const json::Value& extra) {
  return wait(send(cmd, std::move(args), extra));
}

std::vector<json::Value> HostClient::messages(std::uint64_t channel) const {
  auto it = channels_.find(channel);
  return it == channels_.end() ? std::vector<json::Value>{} : it->second;
}

TempDir::TempDir() {
  std::random_device rd;
  path = std::filesystem::temp_directory_path() /
         ("quillet-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Removal uses an error code so the destructor cannot throw.
  std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

}  // namespace quillet::testing
