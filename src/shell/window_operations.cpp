// Events, the window (drag region, maximising, size) and restarting the application.

#include <linux/close_range.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <csignal>

#include "app/sidecar.hpp"
#include "base/runtime.hpp"
#include "shell/operation_table.hpp"
#include "shell/shell.hpp"

namespace quillet {

namespace {

struct EmitArgs {
  std::string event;
  json::Value payload;
  static constexpr auto keys() {
    return std::tuple(arg("event", &EmitArgs::event), arg("payload", &EmitArgs::payload));
  }
};

void emit(const EmitArgs& a, Reply reply) {
  emit_event(a.event, json::to_string(a.payload));
  answer(reply, nullptr);
}

// Listeners live in the page.
void listen(const NoArgs&, Reply reply) { answer(reply, nullptr); }

// The drag starts from the pointer's current position on the window's seat, as button 1. With no
// pointer, it starts from 0, 0.
void start_dragging(const NoArgs&, Reply reply) {
  Shell& s = shell();
  GdkWindow* gw = s.window ? gtk_widget_get_window(GTK_WIDGET(s.window)) : nullptr;
  if (!gw) return reply(AppError::other("the window is not shown"));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(s.window, 1, x, y, GDK_CURRENT_TIME);
  answer(reply, nullptr);
}

void toggle_maximize(const NoArgs&, Reply reply) {
  if (GtkWindow* w = shell().window)
    gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
  answer(reply, nullptr);
}

void is_maximized(const NoArgs&, Reply reply) {
  GtkWindow* w = shell().window;
  // Answers false when there is no window; `inner_size` below answers 0 by 0 in the same case.
  answer(reply, w && gtk_window_is_maximized(w));
}

void inner_size(const NoArgs&, Reply reply) {
  int w = 0, h = 0;
  if (shell().window) gtk_window_get_size(shell().window, &w, &h);
  answer(reply, json::Object{{"width", w}, {"height", h}});
}

void restart(const NoArgs&, Reply reply) {
  // The page is answered first. The exec is left to an idle callback, so the reply can be
  // dispatched before the process image is replaced.
  answer(reply, nullptr);
  g_idle_add(
      [](gpointer) -> gboolean {
        Shell& s = shell();
        // Runs before exec, so that work already posted to the ordered blocking pool (such as the
        // window-state write) has its chance to finish.
        rt::finish_ordered_blocking();
        // The new image starts clean: no signal blocked, no descriptor of ours left open.
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        // Descriptors from 3 up are marked close-on-exec rather than closed now. They disappear
        // only if execv succeeds, and standard input, output and error pass to the new image.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // The path as at start: after an update it holds the new executable, while
        // /proc/self/exe would still be the old one.
        const auto& exe = running_executable();
        // The arguments are the ones the process started with. "/proc/self/exe" is used only when
        // the start-up path is unknown.
        execv(exe ? exe->c_str() : "/proc/self/exe", s.argv);
        // Reached only if execv returned. The process keeps running, though the page was already
        // answered null.
        g_printerr("[quillet] restart failed: %s\n", g_strerror(errno));
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// "event.listen" and "event.unlisten" share one body. Every row uses the Page grant and runs on
// the main thread.
constexpr std::array kOperations = {
    operation<emit>("event.emit"),
    operation<listen>("event.listen"),
    operation<listen>("event.unlisten"),
    operation<start_dragging>("window.start_dragging"),
    operation<toggle_maximize>("window.toggle_maximize"),
    operation<is_maximized>("window.is_maximized"),
    operation<inner_size>("window.inner_size"),
    operation<restart>("process.restart"),
};

}  // namespace

OperationTable window_operations() { return kOperations; }

}  // namespace quillet
