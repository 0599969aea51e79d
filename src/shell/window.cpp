// Window "main" and its geometry: saved on a close request, restored at start-up. Every
// failure here is silent; the worst outcome is a window at its default size and place.

#include "core/window_state.hpp"
#include "shell/shell.hpp"

namespace quillet {

GtkWindow* create_main_window(const WindowConfig& config) {
  GtkWidget* w = gtk_application_window_new(shell().app);
  GtkWindow* win = GTK_WINDOW(w);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(win, config.resizable);
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(config.min_width);
  hints.min_height = static_cast<int>(config.min_height);
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w), TRUE);
  g_signal_connect(w, "delete-event", G_CALLBACK(save_window_state), nullptr);
  return win;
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
  (void)write_window_state_file(*path, ws);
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
