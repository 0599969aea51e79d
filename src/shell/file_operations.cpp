// Text files in scope, and opening addresses and revealing files in the file manager.

#include <array>
#include <memory>

#include "app/dirs.hpp"
#include "app/staged_write.hpp"
#include "base/fs.hpp"
#include "shell/operation_table.hpp"
#include "shell/security.hpp"
#include "shell/shell.hpp"

namespace quillet {

namespace {

// A path is in scope when path_in_fs_scope accepts it against the data and home directories (an
// empty path stands in for either when it is unknown), or when it is absolute and path_was_picked
// accepts it.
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

// The scope is checked here, on the main thread, which keeps the picked paths; the file
// itself is read and written off it.
void read_text_file(const PathArgs& a, Reply reply) {
  const std::string& path = a.path;
  if (!in_scope(path)) return reply(AppError::other("forbidden path: " + path));
  // The path is captured by value, since the lambda runs after this function has returned.
  reply_off_main(std::move(reply), [path]() -> Result<JsonText> {
    auto read = read_file(path);
    if (!read)
      return AppError::other("failed to open file at path: " + path +
                             " with error: " + error_to_string(std::move(read).error()));
    std::string text = std::move(*read);
    // Bytes that are not valid UTF-8 are refused rather than passed on as text.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
      return AppError::other("file at path " + path + " is not valid UTF-8");
    return json_answer(text);
  });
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
  if (!in_scope(path)) return reply(AppError::other("forbidden path: " + path));
  // The contents are copied into the lambda for the same reason the path is.
  reply_off_main(std::move(reply), [path, contents = a.contents]() -> Result<JsonText> {
    if (auto st = write_file_atomic(path, contents); !st)
      return AppError::other("failed to write file at path: " + path +
                             " with error: " + display_app_error(st.error()));
    return json_answer(nullptr);
  });
}

// --- opener

struct UrlArgs {
  std::string url;
  static constexpr auto keys() { return std::tuple(arg("url", &UrlArgs::url)); }
};

// Only addresses that url_in_opener_scope accepts are handed to the desktop's default handler; a
// failure without a GError is reported as "cannot open".
void open_url(const UrlArgs& a, Reply reply) {
  const std::string& url = a.url;
  if (!url_in_opener_scope(url)) return reply(AppError::other("not allowed to open url " + url));
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "cannot open";
    if (err) g_error_free(err);
    return reply(AppError::other(text));
  }
  answer(reply, nullptr);
}

// Without the file manager's own call: its folder, opened.
void open_folder(const std::string& path, const Reply& reply) {
  char* dir = g_path_get_dirname(path.c_str());
  char* dir_uri = g_filename_to_uri(dir, nullptr, nullptr);
  GError* open_err = nullptr;
  bool ok = dir_uri && g_app_info_launch_default_for_uri(dir_uri, nullptr, &open_err);
  std::string text = open_err ? open_err->message : "cannot open the folder";
  if (open_err) g_error_free(open_err);
  g_free(dir_uri);
  g_free(dir);
  ok ? answer(reply, nullptr) : reply(AppError::other(text));
}

// Carries the path and reply across the two asynchronous steps; each callback takes ownership
// through a unique_ptr and releases it only to the next call.
struct Reveal {
  std::string path;
  Reply reply;
};

void on_items_shown(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
  GVariant* res = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  // Any failure of ShowItems, including no file manager on the bus or no answer within 3000 ms,
  // falls back to opening the folder.
  if (!res) return open_folder(r->path, r->reply);
  g_variant_unref(res);
  answer(r->reply, nullptr);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return open_folder(r->path, r->reply);
  char* uri = g_filename_to_uri(r->path.c_str(), nullptr, nullptr);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  // A path that cannot become a URI is sent as an empty string.
  g_variant_builder_add(&items, "s", uri ? uri : "");
  g_free(uri);
  // ShowItems takes a list of URIs and a startup id, which is left empty; r.release hands the
  // Reveal to on_items_shown.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, on_items_shown, r.release());
  g_object_unref(bus);
}

// The file manager's own call selects the file; without one, its folder opens. Both calls
// are asynchronous: a file manager slow to answer never holds up the window.
void reveal(const PathArgs& a, Reply reply) {
  const std::string& path = a.path;
  // Only absolute paths that exist are revealed; anything else replies with an error at once.
  if (!g_path_is_absolute(path.c_str()) || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
    return reply(AppError::other("path does not exist: " + path));
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, new Reveal{path, std::move(reply)});
}

// The names under which the page calls these operations.
constexpr std::array kOperations = {
    operation<read_text_file>("fs.read_text_file"),
    operation<write_text_file>("fs.write_text_file"),
    operation<open_url>("opener.open_url"),
    operation<reveal>("opener.reveal_item_in_dir"),
};

}  // namespace

OperationTable file_operations() { return kOperations; }

}  // namespace quillet
