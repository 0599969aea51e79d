// Program entry and start-up: assembles the shell, the shared state and the dispatcher,
// builds the application context on its own thread, and runs the GTK loop.

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/leftovers.hpp"
#include "app/sidecar.hpp"
#include "base/child_process.hpp"
#include "base/runtime.hpp"
#include "base/thread_role.hpp"
#include "shell/shell.hpp"
#include "update/install.hpp"

using namespace quillet;

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  EmbeddedFiles assets;
  AppContext* out = nullptr;
};

// The context is built on a thread with a large stack, then handed back.
AppContext* build_context(EmbeddedFiles assets) {
  ContextJob job{assets, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "app-context");
        auto* j = static_cast<ContextJob*>(p);
        j->out = new AppContext(generate_context(j->assets));
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    std::abort();
  }
  if (int e = pthread_join(thread, nullptr); e != 0) {
    std::fprintf(stderr, "failed to join the context thread: %s\n", std::strerror(e));
    std::abort();
  }
  return job.out;
}

Status setup_app(GtkApplication* app) {
  Shell& s = shell();
  if (auto st = build_menu(app, *s.context); !st) return st;
  report_sidecar_check();
  // Off the main thread, before any blocking command: what killed work left in the cache and,
  // from a killed update, beside the installation.
  asio::post(rt::ordered_blocking(), [] {
    sweep_cache_leftovers();
    if (auto dir = executable_dir()) remove_update_leftovers(*dir);
  });
  restore_window_state(s.window);
  return {};
}

void on_activate(GtkApplication* app, gpointer) {
  Shell& s = shell();
  if (s.window) {
    gtk_window_present(s.window);
    return;
  }
  WebKitWebContext* ctx = webkit_web_context_get_default();
  if (s.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, shell().context->product_name.c_str());
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                          return shell().web_view;
                                        }),
                                        nullptr);
                     }),
                     nullptr);
  }
  s.files = start_file_server();
  register_schemes(ctx);

  const auto& icon = s.context->window_icon_rgba;
  if (icon.size() == 32 * 32 * 4) {
    GdkPixbuf* pb =
        gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_default_icon(pb);
    g_object_unref(pb);
  }
  const WindowConfig& config = s.context->windows.front();
  s.window = create_main_window(config);
  s.window_label = config.label;
  s.web_view = create_web_view(ctx);
  // The minimum is the page's own: the menu bar above it comes on top.
  gtk_widget_set_size_request(GTK_WIDGET(s.web_view), static_cast<int>(config.min_width),
                              static_cast<int>(config.min_height));
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.web_view));
  if (config.file_drop_enabled) report_file_drops(s.web_view);
  if (s.automation) add_automation_drop(app);
  // The page closing itself (after its own question, or under automation) closes the
  // window without asking it again.
  g_signal_connect(s.web_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     Shell& sh = shell();
                     sh.close_confirmed = true;
                     if (sh.window) gtk_window_close(sh.window);
                   }),
                   nullptr);

  if (auto st = setup_app(app); !st) {
    std::fprintf(stderr, "error while running the application: failed to set up the app: %s\n",
                 display_app_error(st.error()).c_str());
    std::exit(1);
  }
  webkit_web_view_load_uri(s.web_view, "app://localhost/index.html");
  gtk_widget_show_all(GTK_WIDGET(s.window));
}

// Releases the cached speech model as the application ends.
void on_shutdown(GApplication*, gpointer) {
  if (AppState* st = shell().state) st->engine->unload();
}

[[noreturn]] void run(int argc, char** argv) {
  set_thread_role(ThreadRole::Main);
  ignore_sigpipe();
  Shell& s = shell();
  s.argc = argc;
  s.argv = argv;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") s.automation = true;

  static AppState state;
  s.state = &state;
  s.context = build_context(ui_files::files());

  GtkApplication* app = gtk_application_new(s.context->identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  s.app = app;
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(app, "shutdown", G_CALLBACK(on_shutdown), nullptr);
  // Our own options are not GTK's to parse.
  char* args[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(app), 1, args);
  // The last writes (the window's geometry among them) reach the disk first.
  rt::finish_ordered_blocking();
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) { run(argc, argv); }
