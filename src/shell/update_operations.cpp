// The update client's operations for the page: a check yields a handle to the update it
// found; the handle's download-and-install streams "Started", "Progress" and "Finished"
// on a channel, and its cancel stops it. The network and the install run on threads of their own; the handles
// are the main thread's.

#include <array>
#include <filesystem>
#include <map>
#include <memory>

#include "app/sidecar.hpp"
#include "base/runtime.hpp"
#include "shell/operation_table.hpp"
#include "shell/shell.hpp"
#include "update/install.hpp"
#include "update/update_client.hpp"

namespace quillet {

namespace {

namespace fs = std::filesystem;

struct Handle {
  Update update;
  std::shared_ptr<UpdateWorkDir> work;  // a downloaded, checked package waiting to be installed
  std::shared_ptr<CancelToken> cancel;  // the running download's, if any
};

std::map<std::uint64_t, Handle>& handles() {
  assert_on(ThreadRole::Main);
  static std::map<std::uint64_t, Handle> h;
  return h;
}

UpdaterSettings settings() {
  const json::Value* u = shell().context->plugins.get("updater");
  return updater_settings(u ? *u : json::Value());
}

std::string handle_json(std::uint64_t rid, const Update& u) {
  return json::to_string(json::Object{{"rid", rid},
                                      {"currentVersion", u.current_version},
                                      {"version", u.release.version},
                                      {"date", u.release.pub_date},
                                      {"body", u.release.notes}});
}

// The download channel's messages: {"event":"Started","data":{"contentLength":..}},
// {"event":"Progress","data":{"chunkLength":..}}, then {"event":"Finished"}.
struct UpdateEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Progress
};

void send_update_event(const Channel& ch, const UpdateEvent& e) {
  json::Object o;
  switch (e.kind) {
    case UpdateEvent::Kind::Started:
      o = {{"event", "Started"},
           {"data", json::Object{{"contentLength",
                                  e.content_length ? json::Value(*e.content_length) : json::Value()}}}};
      break;
    case UpdateEvent::Kind::Progress:
      o = {{"event", "Progress"}, {"data", json::Object{{"chunkLength", e.chunk_length}}}};
      break;
    case UpdateEvent::Kind::Finished:
      o = {{"event", "Finished"}};
      break;
  }
  ch.send(json::to_string(o));
}

// Work that waits on the update server (for as long as the limits let it), answered on the
// main thread: on a thread of its own, so that it never holds one of the shared pool's.
void on_network_thread(std::function<void()> work) {
  rt::spawn([](std::function<void()> w) -> rt::Task<void> {
    co_await rt::run_on_own_thread(std::move(w));
  }(std::move(work)));
}

Result<fs::path> install_dir() {
  auto dir = executable_dir();
  if (!dir) return AppError::other("The update cannot be installed: the application's folder is unknown");
  return *dir;
}

DownloadEvents channel_events(const Channel& ch, const CancelToken* cancel) {
  return {[ch](std::optional<std::uint64_t> length) {
            send_update_event(ch, {UpdateEvent::Kind::Started, length, 0});
          },
          [ch](std::uint64_t n) {
            send_update_event(ch, {UpdateEvent::Kind::Progress, std::nullopt, n});
          },
          cancel};
}

void finished(const Channel& ch) { send_update_event(ch, {UpdateEvent::Kind::Finished, std::nullopt, 0}); }

// Whether `rid` names a handle; when not, the call is answered with an error.
bool known_handle(std::uint64_t rid, const Reply& reply) {
  if (handles().count(rid)) return true;
  reply(AppError::other("no such update (check for updates first)"));
  return false;
}

void updater_check(Reply reply) {
  UpdaterSettings s = settings();
  std::string version = shell().context->version;
  // Read now, before any install can move the running folder.
  (void)executable_dir();
  on_network_thread([s, version, reply] {
    auto found = check_for_update(s, version);
    run_on_main([found = std::move(found), reply] {
      if (!found) return reply(found.error());
      if (!*found) return reply(JsonText("null"));
      static std::uint64_t next_rid = 1;
      std::uint64_t rid = next_rid++;
      handles()[rid] = Handle{**found, nullptr};
      reply(handle_json(rid, **found));
    });
  });
}

void updater_download(std::uint64_t rid, Channel ch, bool then_install, Reply reply) {
  if (!known_handle(rid, reply)) return;
  auto dir = install_dir();
  if (!dir) return reply(dir.error());
  auto cancel = std::make_shared<CancelToken>();
  handles()[rid].cancel = cancel;
  on_network_thread([update = handles()[rid].update, s = settings(), dir = *dir, ch, reply, rid, then_install,
                     cancel] {
    Status st;
    std::shared_ptr<UpdateWorkDir> kept;
    if (then_install) {
      st = download_and_install(update, s, dir, channel_events(ch, cancel.get()));
    } else if (st = check_install_writable(dir); st) {
      auto work = make_update_work_dir(dir);
      if (!work) {
        st = std::move(work).error();
      } else if (st = download_package(update, s, work->path() / "package", channel_events(ch, cancel.get()));
                 st) {
        kept = std::make_shared<UpdateWorkDir>(std::move(*work));
      }
    }
    if (st) finished(ch);
    run_on_main([st, kept, reply, rid, cancel] {
      if (auto it = handles().find(rid); it != handles().end()) {
        if (kept) it->second.work = kept;
        if (it->second.cancel == cancel) it->second.cancel = nullptr;
      }
      st ? reply(JsonText("null")) : reply(st.error());
    });
  });
}

void updater_install(std::uint64_t rid, Reply reply) {
  if (!known_handle(rid, reply)) return;
  Handle& h = handles()[rid];
  if (!h.work) return reply(AppError::other("the update has not been downloaded"));
  auto dir = install_dir();
  if (!dir) return reply(dir.error());
  std::shared_ptr<UpdateWorkDir> work = std::exchange(h.work, nullptr);
  on_network_thread([work, dir = *dir, reply] {
    Status st = install_package(work->path() / "package", work->path(), dir);
    run_on_main([st, reply] { st ? reply(JsonText("null")) : reply(st.error()); });
  });
}

struct UpdateArgs {
  std::uint64_t rid = 0;
  std::optional<Channel> on_event;  // the events are optional
  static constexpr auto keys() {
    return std::tuple(arg("rid", &UpdateArgs::rid), arg("onEvent", &UpdateArgs::on_event));
  }
};

// Stops the handle's running download; nothing of it is installed. Without one, nothing happens.
void updater_cancel(std::uint64_t rid, Reply reply) {
  if (!known_handle(rid, reply)) return;
  if (auto& cancel = handles()[rid].cancel) cancel->cancel();
  reply(JsonText("null"));
}

void check_update(const NoArgs&, Reply reply) { updater_check(std::move(reply)); }
void download_update(const UpdateArgs& a, Reply reply) {
  updater_download(a.rid, a.on_event.value_or(Channel()), false, std::move(reply));
}
void download_and_install_update(const UpdateArgs& a, Reply reply) {
  updater_download(a.rid, a.on_event.value_or(Channel()), true, std::move(reply));
}
void install_update(const UpdateArgs& a, Reply reply) { updater_install(a.rid, std::move(reply)); }
void cancel_update(const UpdateArgs& a, Reply reply) { updater_cancel(a.rid, std::move(reply)); }

constexpr std::array kOperations = {
    operation<check_update>("updater.check"),
    operation<download_update>("updater.download"),
    operation<download_and_install_update>("updater.download_and_install"),
    operation<install_update>("updater.install"),
    operation<cancel_update>("updater.cancel"),
};

}  // namespace

OperationTable updater_operations() { return kOperations; }

}  // namespace quillet
