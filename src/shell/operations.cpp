// The shell's own operations the interface may call (already checked against the grants):
// dialogs, text files in scope, opening and revealing, restart, the key-value store, events,
// the window drag region, and the update client (updater.cpp).

#include <linux/close_range.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <deque>

#include "core/command_table.hpp"
#include "core/dirs.hpp"
#include "core/fs.hpp"
#include "core/sidecar.hpp"
#include "shell/kv_store.hpp"
#include "shell/security.hpp"
#include "shell/shell.hpp"

namespace quillet {

namespace {

using Reply = std::function<void(bool, std::string)>;

void fail(const Reply& r, const std::string& text) { r(false, json::quote(text)); }
void answer(const Reply& r, const json::Value& v) { r(true, json::to_string(v)); }

// --- dialogs

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
  static constexpr std::string_view kRecordName = "struct DialogFilter";
  static constexpr auto keys() {
    return std::tuple(arg("name", &DialogFilter::name), arg("extensions", &DialogFilter::extensions));
  }
};

struct FileDialogArgs {
  std::optional<std::string> title;
  std::optional<std::vector<DialogFilter>> filters;
  std::optional<bool> multiple;
  std::optional<bool> directory;
  std::optional<std::string> default_path;
  static constexpr auto keys() {
    return std::tuple(arg("title", &FileDialogArgs::title), arg("filters", &FileDialogArgs::filters),
                      arg("multiple", &FileDialogArgs::multiple),
                      arg("directory", &FileDialogArgs::directory),
                      arg("defaultPath", &FileDialogArgs::default_path));
  }
};

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Case-insensitive, as extensions come in either case.
      std::string pattern = "*.";
      for (char c : ext)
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
  answer(call->reply, result);
  delete call;
  g_object_unref(dialog);
}

// Answers queued by a test driving the window (only with --automation): each file dialog
// takes the next one instead of showing, and admits its paths as a real pick does.
std::deque<json::Value>& queued_dialog_answers() {
  static std::deque<json::Value> answers;
  return answers;
}

json::Value admitted(const json::Value& given) {
  if (const std::string* p = given.as_string()) admit_picked_path(*p);
  if (const json::Array* a = given.as_array())
    for (const auto& p : *a)
      if (p.as_string()) admit_picked_path(*p.as_string());
  return given;
}

void file_dialog(const FileDialogArgs& a, bool save, Reply reply) {
  if (auto& queued = queued_dialog_answers(); shell().automation && !queued.empty()) {
    json::Value picked = admitted(queued.front());
    queued.pop_front();
    return answer(reply, picked);
  }
  GtkFileChooserAction action = save                          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : a.directory.value_or(false) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = a.title.value_or("");
  GtkFileChooserNative* d = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                        shell().window, action, nullptr, nullptr);
  // Modal: while it shows, the window takes no second press that would open another.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  bool multiple = !save && a.multiple.value_or(false);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  std::string def = a.default_path.value_or("");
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
  if (a.filters) add_filters(chooser, *a.filters);
  auto* call = new DialogCall{std::move(reply), multiple};
  g_signal_connect(d, "response", G_CALLBACK(on_dialog_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

void open_dialog(const FileDialogArgs& a, Reply reply) { file_dialog(a, false, std::move(reply)); }
void save_dialog(const FileDialogArgs& a, Reply reply) { file_dialog(a, true, std::move(reply)); }

struct MessageDialogArgs {
  std::string message;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  static constexpr auto keys() {
    return std::tuple(arg("message", &MessageDialogArgs::message), arg("title", &MessageDialogArgs::title),
                      arg("kind", &MessageDialogArgs::kind));
  }
};

void message_dialog(const MessageDialogArgs& a, Reply reply) {
  std::string kind = a.kind.value_or("");
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  GtkWidget* d =
      gtk_message_dialog_new(shell().window, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", a.message.c_str());
  if (a.title && !a.title->empty()) gtk_window_set_title(GTK_WINDOW(d), a.title->c_str());
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(d);
  answer(reply, nullptr);
}

// --- files

bool in_scope(const std::string& path) {
  auto data = app_data_dir();
  auto home = home_dir();
  return path_in_fs_scope(path, data ? *data : std::filesystem::path(),
                          home ? *home : std::filesystem::path()) ||
         (std::filesystem::path(path).is_absolute() && path_was_picked(path));
}

struct PathArgs {
  std::string path;
  static constexpr auto keys() { return std::tuple(arg("path", &PathArgs::path)); }
};

void read_text_file(const PathArgs& a, Reply reply) {
  const std::string& path = a.path;
  if (!in_scope(path)) return fail(reply, "forbidden path: " + path);
  auto read = read_file(path);
  if (!read)
    return fail(reply, "failed to open file at path: " + path +
                           " with error: " + error_to_string(std::move(read).error()));
  std::string text = std::move(*read);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return fail(reply, "file at path " + path + " is not valid UTF-8");
  answer(reply, text);
}

struct WriteTextArgs {
  std::string path;
  std::string contents;
  static constexpr auto keys() {
    return std::tuple(arg("path", &WriteTextArgs::path), arg("contents", &WriteTextArgs::contents));
  }
};

void write_text_file(const WriteTextArgs& a, Reply reply) {
  const std::string& path = a.path;
  if (!in_scope(path)) return fail(reply, "forbidden path: " + path);
  if (auto st = write_chosen_file(path, a.contents); !st)
    return fail(reply,
                "failed to write file at path: " + path + " with error: " + display_app_error(st.error()));
  answer(reply, nullptr);
}

// --- opener

struct UrlArgs {
  std::string url;
  static constexpr auto keys() { return std::tuple(arg("url", &UrlArgs::url)); }
};

void open_url(const UrlArgs& a, Reply reply) {
  const std::string& url = a.url;
  if (!url_in_opener_scope(url)) return fail(reply, "not allowed to open url " + url);
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "cannot open";
    if (err) g_error_free(err);
    return fail(reply, text);
  }
  answer(reply, nullptr);
}

void reveal(const PathArgs& a, Reply reply) {
  const std::string& path = a.path;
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
    return answer(reply, nullptr);
  }
  char* dir = g_path_get_dirname(path.c_str());
  char* dir_uri = g_filename_to_uri(dir, nullptr, nullptr);
  GError* open_err = nullptr;
  bool ok = dir_uri && g_app_info_launch_default_for_uri(dir_uri, nullptr, &open_err);
  std::string text = open_err ? open_err->message : "cannot open the folder";
  if (open_err) g_error_free(open_err);
  g_free(dir_uri);
  g_free(dir);
  ok ? answer(reply, nullptr) : fail(reply, text);
}

void restart(const NoArgs&, Reply reply) {
  answer(reply, nullptr);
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

struct StoreArgs {
  std::string path;
  static constexpr auto keys() { return std::tuple(arg("path", &StoreArgs::path)); }
};

struct StoreKeyArgs {
  std::string path;
  std::string key;
  static constexpr auto keys() {
    return std::tuple(arg("path", &StoreKeyArgs::path), arg("key", &StoreKeyArgs::key));
  }
};

struct StoreSetArgs {
  std::string path;
  std::string key;
  json::Value value;
  static constexpr auto keys() {
    return std::tuple(arg("path", &StoreSetArgs::path), arg("key", &StoreSetArgs::key),
                      arg("value", &StoreSetArgs::value));
  }
};

struct OpenStore {
  std::filesystem::path file;
  json::Value object;
};

// The store file named `name` in the data folder, read; none when it fails (answered).
std::optional<OpenStore> open_store(const std::string& name, const Reply& reply) {
  if (!store_name_ok(name)) {
    fail(reply, "invalid store name: " + name);
    return std::nullopt;
  }
  auto dir = app_data_dir();
  if (!dir) {
    fail(reply, display_app_error(dir.error()));
    return std::nullopt;
  }
  auto file = *dir / name;
  auto current = store_read(file);
  if (!current) {
    fail(reply, display_app_error(current.error()));
    return std::nullopt;
  }
  return OpenStore{std::move(file), std::move(*current)};
}

bool saved(const OpenStore& store, const Reply& reply) {
  auto st = store_write(store.file, store.object);
  if (!st) fail(reply, display_app_error(st.error()));
  return static_cast<bool>(st);
}

// Every change is saved at once, so loading and saving only check the file.
void store_load(const StoreArgs& a, Reply reply) {
  if (open_store(a.path, reply)) answer(reply, nullptr);
}

void store_get(const StoreKeyArgs& a, Reply reply) {
  auto store = open_store(a.path, reply);
  if (!store) return;
  const json::Value* v = store->object.get(a.key);
  answer(reply, v ? *v : json::Value());
}

void store_entries(const StoreArgs& a, Reply reply) {
  auto store = open_store(a.path, reply);
  if (!store) return;
  json::Array out;
  for (const auto& [k, v] : *store->object.as_object()) out.emplace_back(json::Array{json::Value(k), v});
  answer(reply, out);
}

void store_set(const StoreSetArgs& a, Reply reply) {
  auto store = open_store(a.path, reply);
  if (!store) return;
  store_put(store->object, a.key, a.value);
  if (saved(*store, reply)) answer(reply, nullptr);
}

void store_delete(const StoreKeyArgs& a, Reply reply) {
  auto store = open_store(a.path, reply);
  if (!store) return;
  bool removed = store_remove(store->object, a.key);
  if (!removed || saved(*store, reply)) answer(reply, removed);
}

// --- events and the window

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

void start_dragging(const NoArgs&, Reply reply) {
  Shell& s = shell();
  GdkWindow* gw = s.window ? gtk_widget_get_window(GTK_WIDGET(s.window)) : nullptr;
  if (!gw) return fail(reply, "the window is not shown");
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
  answer(reply, w && gtk_window_is_maximized(w));
}

void inner_size(const NoArgs&, Reply reply) {
  int w = 0, h = 0;
  if (shell().window) gtk_window_get_size(shell().window, &w, &h);
  answer(reply, json::Object{{"width", w}, {"height", h}});
}

// --- automation

struct AnswerDialogsArgs {
  json::Array answers;
  static constexpr auto keys() { return std::tuple(arg("answers", &AnswerDialogsArgs::answers)); }
};

void answer_dialogs(const AnswerDialogsArgs& a, Reply reply) {
  if (!shell().automation) return fail(reply, "automation.answer_dialogs is not available in this build");
  for (const auto& v : a.answers) queued_dialog_answers().push_back(v);
  answer(reply, nullptr);
}

// --- the update client (updater.cpp)

struct UpdateArgs {
  std::uint64_t rid = 0;
  std::optional<Channel> on_event;  // the events are optional
  static constexpr auto keys() {
    return std::tuple(arg("rid", &UpdateArgs::rid), arg("onEvent", &UpdateArgs::on_event));
  }
};

void check_update(const NoArgs&, Reply reply) { updater_check(std::move(reply)); }
void download_update(const UpdateArgs& a, Reply reply) {
  updater_download(a.rid, a.on_event.value_or(Channel()), false, std::move(reply));
}
void download_and_install_update(const UpdateArgs& a, Reply reply) {
  updater_download(a.rid, a.on_event.value_or(Channel()), true, std::move(reply));
}
void install_update(const UpdateArgs& a, Reply reply) { updater_install(a.rid, std::move(reply)); }

// --- the table

// One operation: its name, and its body with the record its arguments are read into.
struct Operation {
  std::string_view name;
  void (*run)(Args&, Reply);
};

template <class F>
struct OperationRecord;
template <class R>
struct OperationRecord<void (*)(const R&, Reply)> {
  using type = R;
};

template <auto Body>
void run_operation(Args& args, Reply reply) {
  auto record = read_args<typename OperationRecord<decltype(Body)>::type>(args);
  if (!record) return fail(reply, display_app_error(record.error()));
  Body(*record, std::move(reply));
}

template <auto Body>
constexpr Operation operation(std::string_view name) {
  return {name, &run_operation<Body>};
}

constexpr std::array kOperations = {
    operation<emit>("event.emit"),
    operation<listen>("event.listen"),
    operation<listen>("event.unlisten"),
    operation<start_dragging>("window.start_dragging"),
    operation<toggle_maximize>("window.toggle_maximize"),
    operation<is_maximized>("window.is_maximized"),
    operation<inner_size>("window.inner_size"),
    operation<answer_dialogs>("automation.answer_dialogs"),
    operation<open_dialog>("dialog.open"),
    operation<save_dialog>("dialog.save"),
    operation<message_dialog>("dialog.message"),
    operation<read_text_file>("fs.read_text_file"),
    operation<write_text_file>("fs.write_text_file"),
    operation<open_url>("opener.open_url"),
    operation<reveal>("opener.reveal_item_in_dir"),
    operation<restart>("process.restart"),
    operation<store_load>("store.load"),
    operation<store_get>("store.get"),
    operation<store_set>("store.set"),
    operation<store_delete>("store.delete"),
    operation<store_entries>("store.entries"),
    operation<store_load>("store.save"),
    operation<check_update>("updater.check"),
    operation<download_update>("updater.download"),
    operation<download_and_install_update>("updater.download_and_install"),
    operation<install_update>("updater.install"),
};

}  // namespace

void run_shell_operation(const std::string& name, const json::Value& args, Reply respond) {
  for (const Operation& op : kOperations)
    if (op.name == name) {
      Args a{name, args, {}, {}, page_channel_sink()};
      return op.run(a, std::move(respond));
    }
  fail(respond, name + " is not available in this build");
}

}  // namespace quillet
