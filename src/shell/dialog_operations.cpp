// The dialogs: open, save and message; a test driving the window may answer the file dialogs.

#include <array>
#include <deque>

#include "shell/operation_table.hpp"
#include "shell/security.hpp"
#include "shell/shell.hpp"

namespace quillet {

namespace {

// One named filter of a file dialog: a label and the extensions it matches, each turned into a
// glob by add_filters.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
  static constexpr std::string_view kRecordName = "struct DialogFilter";
  static constexpr auto keys() {
    return std::tuple(arg("name", &DialogFilter::name), arg("extensions", &DialogFilter::extensions));
  }
};

// Every field is optional: without one, the dialog has the default title, no filters, a single
// pick, files rather than folders and no starting place. The key "defaultPath" fills default_path.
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
      // Each letter becomes a bracket of both cases and any other character stays as it is, so the
      // extension "Md1" gives the pattern "*.[mM][dD]1".
      for (char c : ext)
        pattern += g_ascii_isalpha(c)
                       ? std::string("[") + char(g_ascii_tolower(c)) + char(g_ascii_toupper(c)) + "]"
                       : std::string(1, c);
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Lives on the heap from the dialog's showing until on_dialog_response, which answers through
// reply and deletes it.
struct DialogCall {
  Reply reply;
  bool multiple;
};

// Any response other than accept, such as cancel or closing, answers with a default json::Value.
// On accept, a multiple pick answers with an array of every chosen filename and a single pick with
// one string; each path goes through admit_picked_path first.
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
  // The reply is used before the call that holds it is deleted; the unref then drops the reference
  // that gtk_file_chooser_native_new returned.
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

// A string is admitted, an array has each string element admitted and its other elements skipped,
// and any other value is admitted nothing; the value is returned as given.
json::Value admitted(const json::Value& given) {
  if (const std::string* p = given.as_string()) admit_picked_path(*p);
  if (const json::Array* a = given.as_array())
    for (const auto& p : *a)
      if (p.as_string()) admit_picked_path(*p.as_string());
  return given;
}

void file_dialog(const FileDialogArgs& a, bool save, Reply reply) {
  // The queue is read only under automation, so answers queued without it stay unused; one answer
  // is taken per dialog, oldest first.
  if (auto& queued = queued_dialog_answers(); shell().automation && !queued.empty()) {
    json::Value picked = admitted(queued.front());
    queued.pop_front();
    return answer(reply, picked);
  }
  // Save takes precedence over directory, so a save that asks for a folder still saves a file.
  GtkFileChooserAction action = save                          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : a.directory.value_or(false) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = a.title.value_or("");
  // An empty title is passed as null, leaving the dialog's default title.
  GtkFileChooserNative* d = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                        shell().window, action, nullptr, nullptr);
  // Modal: while it shows, the window takes no second press that would open another.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  // Choosing several files applies only to opening.
  bool multiple = !save && a.multiple.value_or(false);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  std::string def = a.default_path.value_or("");
  if (!def.empty()) {
    // A save path that is not an existing folder is split: "/home/u/notes.txt" opens in "/home/u"
    // with the name "notes.txt"; a relative "notes.txt" only sets the name. Any other path is used
    // as the starting folder.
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
  // The dialog shows without blocking; the reply waits in call until the response signal.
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

// Only "error" and "warning" change the icon; an absent or unknown kind shows information. The
// message goes through "%s", so a percent sign in it prints as it is. The answer is sent as soon
// as the dialog shows, not when OK is pressed, and the response destroys the dialog.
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

constexpr std::array kOperations = {
    operation<open_dialog>("dialog.open"),
    operation<save_dialog>("dialog.save"),
    operation<message_dialog>("dialog.message"),
};

}  // namespace

OperationTable dialog_operations() { return kOperations; }

// Appends to the answers that file_dialog takes, oldest first.
void queue_dialog_answer(json::Value picked) { queued_dialog_answers().push_back(std::move(picked)); }

}  // namespace quillet
