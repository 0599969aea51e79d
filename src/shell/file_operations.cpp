// Text files in scope, and opening addresses and revealing files in the file manager.

#include <array>

#include "app/dirs.hpp"
#include "app/staged_write.hpp"
#include "base/fs.hpp"
#include "shell/operation_table.hpp"
#include "shell/security.hpp"
#include "shell/shell.hpp"

namespace quillet {

namespace {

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
  if (!in_scope(path)) return reply(AppError::other("forbidden path: " + path));
  auto read = read_file(path);
  if (!read)
    return reply(AppError::other("failed to open file at path: " + path +
                                 " with error: " + error_to_string(std::move(read).error())));
  std::string text = std::move(*read);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return reply(AppError::other("file at path " + path + " is not valid UTF-8"));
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
  if (!in_scope(path)) return reply(AppError::other("forbidden path: " + path));
  if (auto st = write_file_atomic(path, a.contents); !st)
    return reply(AppError::other("failed to write file at path: " + path +
                                 " with error: " + display_app_error(st.error())));
  answer(reply, nullptr);
}

// --- opener

struct UrlArgs {
  std::string url;
  static constexpr auto keys() { return std::tuple(arg("url", &UrlArgs::url)); }
};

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

void reveal(const PathArgs& a, Reply reply) {
  const std::string& path = a.path;
  if (!g_path_is_absolute(path.c_str()) || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
    return reply(AppError::other("path does not exist: " + path));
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
  ok ? answer(reply, nullptr) : reply(AppError::other(text));
}

constexpr std::array kOperations = {
    operation<read_text_file>("fs.read_text_file"),
    operation<write_text_file>("fs.write_text_file"),
    operation<open_url>("opener.open_url"),
    operation<reveal>("opener.reveal_item_in_dir"),
};

}  // namespace

OperationTable file_operations() { return kOperations; }

}  // namespace quillet
