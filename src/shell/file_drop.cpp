// Files dragged onto the window are reported to the page as events with their paths:
// "drag://enter", "drag://over", "drag://leave" and "drag://drop". WebKit still handles the
// drag itself; these handlers only watch.

#include "shell/shell.hpp"

namespace quillet {

namespace {

struct DropState {
  bool inside = false;
  bool dropping = false;
  guint pending_leave = 0;
  json::Array paths;
};

DropState drop_state;

json::Value position(int x, int y) { return json::Object{{"x", json::Value(x)}, {"y", json::Value(y)}}; }

void emit_drag(const char* kind, json::Value payload) {
  emit_event(std::string("drag://") + kind, json::to_string(payload));
}

gboolean on_motion(GtkWidget*, GdkDragContext*, int x, int y, guint, gpointer) {
  DropState& d = drop_state;
  if (d.pending_leave) {
    g_source_remove(d.pending_leave);
    d.pending_leave = 0;
  }
  if (!d.inside) {
    d.inside = true;
    emit_drag("enter", json::Object{{"paths", json::Value(d.paths)}, {"position", position(x, y)}});
  } else {
    emit_drag("over", json::Object{{"position", position(x, y)}});
  }
  return FALSE;
}

// GTK sends a leave just before a drop, so a leave is reported only when no drop follows.
void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer) {
  DropState& d = drop_state;
  if (d.pending_leave) return;
  d.pending_leave = g_idle_add(
      [](gpointer) -> gboolean {
        DropState& s = drop_state;
        s.pending_leave = 0;
        if (s.dropping) return G_SOURCE_REMOVE;
        s.inside = false;
        s.paths.clear();
        emit_drag("leave", json::Value());
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_drop(GtkWidget*, GdkDragContext*, int, int, guint, gpointer) {
  drop_state.dropping = true;
  return FALSE;
}

void on_data(GtkWidget*, GdkDragContext*, int x, int y, GtkSelectionData* data, guint, guint, gpointer) {
  DropState& d = drop_state;
  d.paths.clear();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u)
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        d.paths.emplace_back(std::string(path));
        g_free(path);
      }
    g_strfreev(uris);
  }
  if (!d.dropping) return;
  emit_drag("drop", json::Object{{"paths", json::Value(d.paths)}, {"position", position(x, y)}});
  d = DropState{};
}

// "app.automation-drop" with an array of paths: a drop at (10, 10) as a real one reports it.
void on_automation_drop(GSimpleAction*, GVariant* param, gpointer) {
  json::Array paths;
  gsize n = 0;
  const gchar** strv = g_variant_get_strv(param, &n);
  for (gsize i = 0; i < n; ++i) paths.emplace_back(std::string(strv[i]));
  g_free(strv);
  emit_drag("drop", json::Object{{"paths", json::Value(paths)}, {"position", position(10, 10)}});
}

}  // namespace

void add_automation_drop(GtkApplication* app) {
  GSimpleAction* action = g_simple_action_new("automation-drop", G_VARIANT_TYPE_STRING_ARRAY);
  g_signal_connect(action, "activate", G_CALLBACK(on_automation_drop), nullptr);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);
}

void report_file_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace quillet
