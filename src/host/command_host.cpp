// Serves the real dispatcher without a window, for integration tests and benchmarks.
//
// Standard input, one call per line:
//   {"id": 1, "cmd": "probe_media", "args": {"path": "/tmp/a.mp4"}}
//   {"id": 2, "cmd": "export_push_frame", "headers": {"x-job-id": "export-0"},
//    "bodyFile": "/tmp/frames.rgba", "bodyOffset": 0, "bodyLength": 8294400}
// Standard output, one JSON line per reply or channel message:
//   {"id":1,"ok":true,"value":{...}}   {"id":1,"ok":false,"error":"..."}
//   {"channel":5,"message":{...}}
// At the end of input the host waits for every running call, then exits.

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "core/app_state.hpp"
#include "core/child_process.hpp"
#include "core/dispatcher.hpp"
#include "core/ipc.hpp"
#include "core/json.hpp"

using namespace quillet;

namespace {

std::mutex out_mutex;

void write_line(const std::string& line) {
  std::lock_guard lk(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class StdoutSink : public ChannelSink {
 public:
  void send(std::uint64_t id, std::string message) override {
    write_line("{\"channel\":" + std::to_string(id) + ",\"message\":" + message + "}");
  }
};

struct Pending {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  void add() {
    std::lock_guard lk(m);
    ++count;
  }
  void done() {
    std::lock_guard lk(m);
    --count;
    cv.notify_all();
  }
  void wait_all() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return count == 0; });
  }
};

std::string id_text(const json::Value& req) {
  const json::Value* id = req.get("id");
  return id ? json::to_string(*id) : "null";
}

bool read_body(const json::Value& req, std::string& body, bool& raw, std::string& err) {
  const json::Value* file = req.get("bodyFile");
  if (!file || !file->as_string()) return true;
  raw = true;
  std::ifstream in(*file->as_string(), std::ios::binary);
  if (!in) {
    err = "cannot open body file " + *file->as_string();
    return false;
  }
  auto num = [&](const char* key, std::uint64_t dflt) {
    const json::Value* v = req.get(key);
    return v && v->as_number() ? static_cast<std::uint64_t>(v->as_number()->as_f64()) : dflt;
  };
  std::uint64_t offset = num("bodyOffset", 0);
  in.seekg(0, std::ios::end);
  std::uint64_t size = static_cast<std::uint64_t>(in.tellg());
  std::uint64_t length = num("bodyLength", size > offset ? size - offset : 0);
  in.seekg(static_cast<std::streamoff>(offset));
  body.resize(length);
  in.read(body.data(), static_cast<std::streamsize>(length));
  body.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

}  // namespace

int main() {
  ignore_sigpipe();
  AppState state;
  auto sink = std::make_shared<StdoutSink>();
  Pending pending;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json::Value req;
    json::Error perr;
    if (!json::parse(line, req, perr) || !req.as_object()) {
      write_line("{\"id\":null,\"ok\":false,\"error\":" + json::quote("bad request line: " + perr.to_string()) + "}");
      continue;
    }
    std::string id = id_text(req);
    Call call;
    const json::Value* cmd = req.get("cmd");
    call.args.command = cmd && cmd->as_string() ? *cmd->as_string() : "";
    if (const json::Value* a = req.get("args")) call.args.args = *a;
    else call.args.args = json::Object{};
    if (const json::Value* h = req.get("headers"); h && h->as_object())
      for (const auto& [k, v] : *h->as_object())
        if (v.as_string()) call.args.headers.emplace_back(k, *v.as_string());
    std::string berr;
    if (!read_body(req, call.args.body, call.args.raw, berr)) {
      write_line("{\"id\":" + id + ",\"ok\":false,\"error\":" + json::quote(berr) + "}");
      continue;
    }
    call.args.channels = sink;
    pending.add();
    call.respond = [id, &pending](bool ok, std::string value) {
      write_line("{\"id\":" + id + (ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":") + value + "}");
      pending.done();
    };
    std::string name = call.args.command;
    if (!invoke_handler(state, std::move(call))) {
      write_line("{\"id\":" + id + ",\"ok\":false,\"error\":" + json::quote(command_not_found_text(name)) + "}");
      pending.done();
    }
  }
  pending.wait_all();
  std::fflush(stdout);
  std::_Exit(0);
}
