#pragma once

// The GTK/WebKit desktop shell. Every GTK and WebKit call is made on the main thread;
// other threads reach it only through run_on_main.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "base/error.hpp"
#include "shell/app_context.hpp"
#include "shell/file_server.hpp"
#include "shell/main_queue.hpp"

namespace quillet {

struct Shell {
  GtkApplication* app = nullptr;
  AppState* state = nullptr;
  const AppContext* context = nullptr;
  bool automation = false;
  int argc = 0;
  char** argv = nullptr;

  GtkWindow* window = nullptr;  // window "main"
  WebKitWebView* web_view = nullptr;
  std::string window_label = "main";
  // Bumped on every page load: channel messages of an older page are dropped.
  std::uint64_t page_generation = 0;
  // A close request waits for the page's answer (asked at this monotonic time, 0 when none
  // is awaited); once the page (or its absence) lets the window go, the next request closes it.
  std::int64_t asked_page_to_close_at = 0;
  bool close_confirmed = false;
  FileServer* files = nullptr;
};

Shell& shell();

// --- bridge.cpp: the web view, its schemes and the command bridge.
void register_schemes(WebKitWebContext* ctx);
WebKitWebView* create_web_view(WebKitWebContext* ctx);
// Reports files dragged onto the web view to the page as "drag://…" events.
void report_file_drops(WebKitWebView* view);
// With --automation: the D-Bus action "automation-drop" injects a file drop from outside
// the page, for the window tests.
void add_automation_drop(GtkApplication* app);
// Sends an event to our own page, when the web view shows it.
void emit_event(const std::string& name, const std::string& payload_json);
// Runs a call of the page's bridge and hands its result to `done`; false, and nothing runs,
// when the web view does not show our page.
bool ask_page(const std::string& call, GAsyncReadyCallback done);
// The channels of the page now shown, for shell operations that stream messages.
std::shared_ptr<ChannelSink> page_channel_sink();

// --- window.cpp: window "main" and its saved geometry.
GtkWindow* create_main_window(const WindowConfig& config);
void restore_window_state(GtkWindow* window);
gboolean save_window_state(GtkWidget* window, GdkEvent* event, gpointer);
// The window's delete-event: the close button, Close Window and Quit all come here.
gboolean on_close_request(GtkWidget* window, GdkEvent* event, gpointer);

// --- menu.cpp: the menu bar and its events.
Status build_menu(GtkApplication* app, const AppContext& context);
void on_menu_event(GtkApplication* app, const std::string& id);

// --- operations.cpp: the shell's own operations (their tables: operation_table.hpp).
// Whether the operation `name` ("service.operation") is granted; the automation-only ones
// are granted only with --automation.
bool operation_granted(std::string_view name, bool automation);
// Runs a granted operation; `respond` answers once, on the main thread, with ok and a JSON text.
void run_shell_operation(const std::string& name, const json::Value& args, Respond respond);

}  // namespace quillet
