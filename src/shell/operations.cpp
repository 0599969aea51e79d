// The shell's own operations the interface may call (already checked against the grants):
// dialogs, text files in scope, opening and revealing, restart, the key-value store, events,
// the window drag region, and the update client (updater.cpp).

#include <linux/close_range.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <fstream>

#include "core/dirs.hpp"
#include "core/fs.hpp"
#include "core/sidecar.hpp"
#include "shell/kv_store.hpp"
#include "shell/security.hpp"
#include "shell/shell.hpp"

namespace quillet {

namespace {

using Reply = std::function<void(bool, std::string)>;

std::string str_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.get(key);
  return v && v->as_string() ? *v->as_string() : "";
}
bool bool_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.get(key);
  return v && v->as_bool() && *v->as_bool();
}

void fail(const Reply& r, const std::string& text) { r(false, json::quote(text)); }

// --- dialogs

void add_filters(GtkFileChooser* chooser, const json::Value& args) {
  const json::Value* filters = args.get("filters");
  if (!filters || !filters->as_array()) return;
  for (const auto& f : *filters->as_array()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, str_arg(f, "name").c_str());
    if (const json::Value* exts = f.get("extensions"); exts && exts->as_array())
      for (const auto& e : *exts->as_array())
        if (e.as_string()) {
          // Case-insensitive, as extensions come in either case.
          std::string pattern = "*.";
          for (char c : *e.as_string())
            pattern += g_ascii_isalpha(c)
                           ? std::string("[") + char(g_ascii_tolower(c)) + char(g_ascii_toupper(c)) + "]"
                           : std::string(1, c);
          gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

struct DialogCall {
  Reply reply;
  bool multiple;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer user) {
  auto* call = static_cast<DialogCall*>(user);
  json::Value result;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (call->multiple) {
      json::Array paths;
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* f = files; f; f = f->next) {
        admit_picked_path(static_cast<char*>(f->data));
        paths.emplace_back(std::string(static_cast<char*>(f->data)));
      }
      g_slist_free_full(files, g_free);
      result = std::move(paths);
    } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
      admit_picked_path(name);
      result = std::string(name);
      g_free(name);
    }
  }
  call->reply(true, json::to_string(result));
  delete call;
  g_object_unref(dialog);
}

// Answers queued by a test driving the window (only with --automation): each file dialog
// takes the next one instead of showing, and admits its paths as a real pick does.
std::deque<json::Value>& queued_dialog_answers() {
  static std::deque<json::Value> answers;
  return answers;
}

json::Value admitted(const json::Value& answer) {
  if (const std::string* p = answer.as_string()) admit_picked_path(*p);
  if (const json::Array* a = answer.as_array())
    for (const auto& p : *a)
      if (p.as_string()) admit_picked_path(*p.as_string());
  return answer;
}

void file_dialog(const json::Value& args, bool save, Reply reply) {
  if (auto& queued = queued_dialog_answers(); shell().automation && !queued.empty()) {
    json::Value answer = admitted(queued.front());
    queued.pop_front();
    return reply(true, json::to_string(answer));
  }
  bool directory = bool_arg(args, "directory");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = str_arg(args, "title");
  GtkFileChooserNative* d = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                        shell().window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  bool multiple = !save && bool_arg(args, "multiple");
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  std::string def = str_arg(args, "defaultPath");
  if (!def.empty()) {
    if (save && !g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
      char* dir = g_path_get_dirname(def.c_str());
      char* base = g_path_get_basename(def.c_str());
      if (g_path_is_absolute(def.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_current_folder(chooser, def.c_str());
    }
  }
  add_filters(chooser, args);
  auto* call = new DialogCall{std::move(reply), multiple};
  g_signal_connect(d, "response", G_CALLBACK(on_dialog_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

void message_dialog(const json::Value& args, Reply reply) {
  std::string kind = str_arg(args, "kind");
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  GtkWidget* d = gtk_message_dialog_new(shell().window, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                        str_arg(args, "message").c_str());
  std::string title = str_arg(args, "title");
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(d);
  reply(true, "null");
}

// --- files

bool in_scope(const std::string& path) {
  auto data = app_data_dir();
  auto home = home_dir();
  return path_in_fs_scope(path, data ? *data : std::filesystem::path(),
                          home ? *home : std::filesystem::path()) ||
         (std::filesystem::path(path).is_absolute() && path_was_picked(path));
}

void read_text_file(const json::Value& args, const Reply& reply) {
  std::string path = str_arg(args, "path");
  if (!in_scope(path)) return fail(reply, "forbidden path: " + path);
  auto read = read_file(path);
  if (!read)
    return fail(reply, "failed to open file at path: " + path +
                           " with error: " + error_to_string(std::move(read).error()));
  std::string text = std::move(*read);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return fail(reply, "file at path " + path + " is not valid UTF-8");
  reply(true, json::quote(text));
}

void write_text_file(const json::Value& args, const Reply& reply) {
  std::string path = str_arg(args, "path");
  if (!in_scope(path)) return fail(reply, "forbidden path: " + path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out << str_arg(args, "contents");
  if (!out)
    return fail(reply, "failed to write file at path: " + path +
                           " with error: " + display_app_error(error_from_errno(errno)));
  reply(true, "null");
}

// --- opener

void open_url(const json::Value& args, const Reply& reply) {
  std::string url = str_arg(args, "url");
  if (!url_in_opener_scope(url)) return fail(reply, "not allowed to open url " + url);
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "cannot open";
    if (err) g_error_free(err);
    return fail(reply, text);
  }
  reply(true, "null");
}

void reveal(const json::Value& args, const Reply& reply) {
  std::string path = str_arg(args, "path");
  if (!g_path_is_absolute(path.c_str()) || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
    return fail(reply, "path does not exist: " + path);
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string file_uri = uri ? uri : "";
  g_free(uri);
  // The file manager's own call selects the file; without one, open its folder.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", file_uri.c_str());
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  GVariant* res = nullptr;
  if (bus)
    res = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                      "org.freedesktop.FileManager1", "ShowItems",
                                      g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                      3000, nullptr, nullptr);
  else
    g_variant_builder_clear(&items);
  if (err) g_error_free(err);
  if (bus) g_object_unref(bus);
  if (res) {
    g_variant_unref(res);
    return reply(true, "null");
  }
  char* dir = g_path_get_dirname(path.c_str());
  char* dir_uri = g_filename_to_uri(dir, nullptr, nullptr);
  GError* open_err = nullptr;
  bool ok = dir_uri && g_app_info_launch_default_for_uri(dir_uri, nullptr, &open_err);
  std::string text = open_err ? open_err->message : "cannot open the folder";
  if (open_err) g_error_free(open_err);
  g_free(dir_uri);
  g_free(dir);
  ok ? reply(true, "null") : fail(reply, text);
}

void restart(const Reply& reply) {
  reply(true, "null");
  g_idle_add(
      [](gpointer) -> gboolean {
        Shell& s = shell();
        // The new image starts clean: no signal blocked, no descriptor of ours left open.
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // The path as at start: after an update it holds the new executable, while
        // /proc/self/exe would still be the old one.
        const auto& exe = running_executable();
        execv(exe ? exe->c_str() : "/proc/self/exe", s.argv);
        g_printerr("[quillet] restart failed: %s\n", g_strerror(errno));
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// --- key-value store

void store_op(std::string_view op, const json::Value& args, const Reply& reply) {
  std::string name = str_arg(args, "path");
  if (!store_name_ok(name)) return fail(reply, "invalid store name: " + name);
  auto dir = app_data_dir();
  if (!dir) return fail(reply, display_app_error(dir.error()));
  auto file = *dir / name;
  auto current = store_read(file);
  if (!current) return fail(reply, display_app_error(current.error()));
  json::Value& obj = *current;
  std::string key = str_arg(args, "key");
  if (op == "load" || op == "save") return reply(true, "null");
  if (op == "get") {
    const json::Value* v = obj.get(key);
    return reply(true, v ? json::to_string(*v) : "null");
  }
  if (op == "entries") {
    json::Array out;
    for (const auto& [k, v] : *obj.as_object()) out.emplace_back(json::Array{json::Value(k), v});
    return reply(true, json::to_string(json::Value(std::move(out))));
  }
  bool changed = false;
  if (op == "set") {
    const json::Value* v = args.get("value");
    store_put(obj, key, v ? *v : json::Value());
    changed = true;
  } else if (op == "delete") {
    changed = store_remove(obj, key);
  }
  if (changed)
    if (auto st = store_write(file, obj); !st) return fail(reply, display_app_error(st.error()));
  reply(true, op == "delete" ? (changed ? "true" : "false") : "null");
}

// --- window

void start_dragging(const Reply& reply) {
  Shell& s = shell();
  GdkWindow* gw = s.window ? gtk_widget_get_window(GTK_WIDGET(s.window)) : nullptr;
  if (!gw) return fail(reply, "the window is not shown");
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(s.window, 1, x, y, GDK_CURRENT_TIME);
  reply(true, "null");
}

}  // namespace

void run_shell_operation(const std::string& name, const json::Value& args, Reply respond) {
  Shell& s = shell();
  std::string_view op = name;
  if (op == "event.emit") {
    const json::Value* p = args.get("payload");
    emit_event(str_arg(args, "event"), p ? json::to_string(*p) : "null");
    respond(true, "null");
  } else if (op == "event.listen" || op == "event.unlisten") {
    respond(true, "null");  // listeners live in the page
  } else if (op == "window.start_dragging") {
    start_dragging(respond);
  } else if (op == "window.toggle_maximize") {
    if (s.window)
      gtk_window_is_maximized(s.window) ? gtk_window_unmaximize(s.window) : gtk_window_maximize(s.window);
    respond(true, "null");
  } else if (op == "window.is_maximized") {
    respond(true, s.window && gtk_window_is_maximized(s.window) ? "true" : "false");
  } else if (op == "window.inner_size") {
    int w = 0, h = 0;
    if (s.window) gtk_window_get_size(s.window, &w, &h);
    respond(true, "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}");
  } else if (op == "automation.answer_dialogs" && s.automation) {
    const json::Value* answers = args.get("answers");
    if (!answers || !answers->as_array()) return fail(respond, "answers must be an array");
    for (const auto& a : *answers->as_array()) queued_dialog_answers().push_back(a);
    respond(true, "null");
  } else if (op == "dialog.open" || op == "dialog.save") {
    file_dialog(args, op == "dialog.save", std::move(respond));
  } else if (op == "dialog.message") {
    message_dialog(args, std::move(respond));
  } else if (op == "fs.read_text_file") {
    read_text_file(args, respond);
  } else if (op == "fs.write_text_file") {
    write_text_file(args, respond);
  } else if (op == "opener.open_url") {
    open_url(args, respond);
  } else if (op == "opener.reveal_item_in_dir") {
    reveal(args, respond);
  } else if (op == "process.restart") {
    restart(respond);
  } else if (op.starts_with("store.")) {
    store_op(op.substr(6), args, respond);
  } else if (op.starts_with("updater.")) {
    run_updater_operation(op.substr(8), args, std::move(respond));
  } else {
    fail(respond, name + " is not available in this build");
  }
}

}  // namespace quillet
