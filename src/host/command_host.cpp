// Serves the real dispatcher without a window, for integration tests and benchmarks.
//
// Standard input, one call per line:
//   {"id": 1, "cmd": "probe_media", "args": {"path": "/tmp/a.mp4"}}
//   {"id": 2, "cmd": "export_push_frame", "headers": {"x-job-id": "export-0"},
//    "bodyFile": "/tmp/frames.rgba", "bodyOffset": 0, "bodyLength": 8294400}
// Standard output, one JSON line per reply or channel message:
//   {"id":1,"ok":true,"value":{...}}   {"id":1,"ok":false,"error":"..."}
//   {"channel":5,"message":{...}}
// At the end of input the host waits for every running call but the frame pushes that wait
// for frames no one can send any more, cancels the exports still running, and exits.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/ipc.hpp"
#include "app/leftovers.hpp"
#include "base/child_process.hpp"
#include "base/json.hpp"
#include "export/jobs.hpp"

using namespace quillet;

namespace {

std::mutex out_mutex;

void write_line(const json::Value& v) {
  std::string line = json::to_string(v);
  std::lock_guard lk(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class StdoutSink : public ChannelSink {
 public:
  void send(std::uint64_t id, std::string message) override {
    write_line(json::Object{{"channel", id}, {"message", json::Written{std::move(message)}}});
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
  // Waits until every call still running is one of `parked()` (looked at now and then:
  // nothing tells the host when a push starts waiting).
  void wait_for_parked(const std::function<std::size_t()>& parked) {
    std::unique_lock lk(m);
    while (count != 0) {
      int seen = count;
      lk.unlock();
      std::size_t waiting = parked();
      lk.lock();
      if (count == seen && static_cast<std::size_t>(seen) == waiting) return;
      cv.wait_for(lk, std::chrono::milliseconds(20));
    }
  }
};

// {"id":..,"ok":true,"value":..} or {"id":..,"ok":false,"error":..}.
json::Value reply(const json::Value& id, bool ok, json::Value answer) {
  return json::Object{{"id", id}, {"ok", ok}, {ok ? "value" : "error", std::move(answer)}};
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
  in.seekg(0, std::ios::end);
  auto end = in.tellg();
  if (!in || end < 0) {
    err = "cannot read body file " + *file->as_string();
    return false;
  }
  std::uint64_t size = static_cast<std::uint64_t>(end);
  // A whole number of bytes within the file, or the default when the member is absent.
  auto num = [&](const char* key, std::uint64_t dflt, std::uint64_t limit, std::uint64_t& out) {
    const json::Value* v = req.get(key);
    out = dflt;
    if (!v) return true;
    const json::Number* n = v->as_number();
    bool whole = n && (n->kind == json::Number::Kind::U64 ||
                       (n->kind == json::Number::Kind::F64 && n->f >= 0 && n->f <= 9007199254740992.0 &&
                        n->f == static_cast<double>(static_cast<std::uint64_t>(n->f))));
    if (whole) out = n->kind == json::Number::Kind::U64 ? n->u : static_cast<std::uint64_t>(n->f);
    if (!whole || out > limit) {
      err = std::string(key) + " " + json::to_string(*v) + " is not a byte count within the body file (" +
            std::to_string(size) + " bytes)";
      return false;
    }
    return true;
  };
  std::uint64_t offset = 0, length = 0;
  if (!num("bodyOffset", 0, size, offset)) return false;
  if (!num("bodyLength", size - offset, size - offset, length)) return false;
  in.seekg(static_cast<std::streamoff>(offset));
  body.resize(length);
  in.read(body.data(), static_cast<std::streamsize>(length));
  body.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

}  // namespace

int main() {
  ignore_sigpipe();
  sweep_cache_leftovers();
  AppState state;
  auto sink = std::make_shared<StdoutSink>();
  Pending pending;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json::Value req;
    json::Error perr;
    // The arguments' objects and arrays stay text until their command reads them.
    bool parsed = json::parse_keeping_text(line, 2, req, perr);
    line = std::string();
    if (!parsed || !req.as_object()) {
      write_line(reply(nullptr, false, "bad request line: " + perr.to_string()));
      continue;
    }
    const json::Value* given_id = req.get("id");
    json::Value id = given_id ? *given_id : json::Value();
    Call call;
    const json::Value* cmd = req.get("cmd");
    call.args.command = cmd && cmd->as_string() ? *cmd->as_string() : "";
    call.args.args = json::Object{};
    for (auto& [k, v] : *req.as_object())
      if (k == "args") call.args.args = std::move(v);
    if (const json::Value* h = req.get("headers"); h && h->as_object())
      for (const auto& [k, v] : *h->as_object())
        if (v.as_string()) call.args.headers.emplace_back(k, *v.as_string());
    std::string berr;
    if (!read_body(req, call.args.body, call.args.raw, berr)) {
      write_line(reply(id, false, berr));
      continue;
    }
    call.args.channels = sink;
    pending.add();
    call.respond = [id, &pending](bool ok, std::string value) {
      write_line(reply(id, ok, json::Written{std::move(value)}));
      pending.done();
    };
    std::string name = call.args.command;
    if (!invoke_handler(state, std::move(call))) {
      write_line(reply(id, false, command_not_found_text(name)));
      pending.done();
    }
  }
  pending.wait_for_parked([&] { return rt::block_on(waiting_push_count(state)); });
  rt::block_on(cancel_all_export_jobs(state));
  pending.wait_all();
  std::fflush(stdout);
  std::_Exit(0);
}
