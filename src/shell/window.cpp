// Window "main": a close request first asks the page, which may hold unsaved work; the
// geometry is saved when the window really closes and restored at start-up. Every failure
// of the geometry is silent; the worst outcome is a window at its default size and place.

#include "base/runtime.hpp"
#include "shell/shell.hpp"
#include "shell/window_state.hpp"

namespace quillet {

GtkWindow* create_main_window(const WindowConfig& config) {
  GtkWidget* w = gtk_application_window_new(shell().app);
  GtkWindow* win = GTK_WINDOW(w);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(win, config.resizable);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w), TRUE);
  g_signal_connect(w, "delete-event", G_CALLBACK(on_close_request), nullptr);
  return win;
}

namespace {

constexpr std::int64_t kSamePressMicroseconds = 500'000;

// The page answers true when it takes the request over; it then closes the window itself
// once nothing would be lost. Anything else (no page of ours, no listener, a failed or
// crashed page) lets the window close.
void on_page_answer(GObject* view, GAsyncResult* result, gpointer) {
  Shell& s = shell();
  s.asked_page_to_close_at = 0;
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &err);
  bool taken = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  if (err) g_error_free(err);
  if (taken || !s.window) return;
  s.close_confirmed = true;
  gtk_window_close(s.window);
}

}  // namespace

gboolean on_close_request(GtkWidget* widget, GdkEvent* event, gpointer) {
  Shell& s = shell();
  bool ours = GTK_WINDOW(widget) == s.window && s.web_view;
  if (ours && !s.close_confirmed && webkit_web_view_get_is_web_process_responsive(s.web_view)) {
    // A second press while the page answers the first is the same request; a later one is
    // asked again, so that an answer that never comes cannot swallow every close after it.
    const std::int64_t now = g_get_monotonic_time();
    if (s.asked_page_to_close_at != 0 && now - s.asked_page_to_close_at < kSamePressMicroseconds) return TRUE;
    if (ask_page("emit(\"window://close-requested\",null)", on_page_answer)) {
      s.asked_page_to_close_at = now;
      return TRUE;
    }
  }
  return save_window_state(widget, event, nullptr);
}

gboolean save_window_state(GtkWidget* widget, GdkEvent*, gpointer) {
  Shell& s = shell();
  // Only a window that holds our web view is saved.
  if (GTK_WINDOW(widget) != s.window || !s.web_view) return FALSE;
  int width = 0, height = 0;
  gtk_window_get_size(s.window, &width, &height);  // logical units already
  if (!window_state_worth_saving(width, height)) return FALSE;
  WindowState ws;
  ws.width = width;
  ws.height = height;
  int x = 0, y = 0;
  if (gtk_widget_get_realized(widget)) {
    gtk_window_get_position(s.window, &x, &y);
    ws.x = x;
    ws.y = y;
  }
  ws.maximized = gtk_window_is_maximized(s.window);
  auto path = window_state_path();
  if (!path) return FALSE;
  // Written off the main thread; the application waits for it before it ends.
  asio::post(rt::ordered_blocking(), [file = *path, ws] { (void)write_window_state_file(file, ws); });
  return FALSE;  // the close goes ahead
}

namespace {

void centre_on_monitor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* mon = nullptr;
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window)))
    mon = gdk_display_get_monitor_at_window(display, gw);
  if (!mon) mon = gdk_display_get_primary_monitor(display);
  if (!mon && gdk_display_get_n_monitors(display) > 0) mon = gdk_display_get_monitor(display, 0);
  if (!mon) return;
  GdkRectangle r;
  gdk_monitor_get_geometry(mon, &r);
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  gtk_window_move(window, r.x + (r.width - w) / 2, r.y + (r.height - h) / 2);
}

}  // namespace

void restore_window_state(GtkWindow* window) {
  if (!window) return;
  auto path = window_state_path();
  if (!path) return;
  auto ws = read_window_state_file(*path);
  if (!ws) return;
  gtk_window_resize(window, static_cast<int>(ws->width), static_cast<int>(ws->height));
  if (ws->x && ws->y) {
    // GTK 3 monitor geometry is already in logical units.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    std::vector<MonitorRect> monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle r;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
      monitors.push_back(MonitorRect{double(r.x), double(r.y), double(r.width), double(r.height)});
    }
    if (monitor_accepting(*ws->x, *ws->y, monitors))
      gtk_window_move(window, static_cast<int>(*ws->x), static_cast<int>(*ws->y));
    else
      centre_on_monitor(window);
  }
  if (ws->maximized) gtk_window_maximize(window);
}

}  // namespace quillet
