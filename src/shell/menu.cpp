// The menu bar. Custom items only tell the interface, which does the work; the standard
// items act here. Ctrl stands for CmdOrCtrl.

#include <array>

#include "shell/shell.hpp"

namespace quillet {

namespace {

// These are the ids the interface handles itself. on_menu_event forwards only these, so a new
// "app.menu::" item must also be listed here, or choosing it does nothing.
constexpr std::array<std::string_view, 10> kCustomIds = {
    "check-updates",   "settings",    "open-video", "open-project", "save-project",
    "save-project-as", "close-video", "export-mp4", "export-srt",   "export-vtt",
};

// One menu item. A detailed action such as "app.menu::save-project" names the "menu" action with
// "save-project" as its string parameter.
struct Entry {
  const char* label;
  const char* action;  // detailed action name
  const char* accel;   // or null
};
using Section = std::vector<Entry>;

// Each Section becomes its own unlabelled section, which GTK draws apart from its neighbours. The
// returned menu holds a reference that the caller must release after appending it.
GMenu* submenu(const std::vector<Section>& sections) {
  GMenu* menu = g_menu_new();
  for (const auto& sec : sections) {
    GMenu* part = g_menu_new();
    for (const auto& e : sec) g_menu_append(part, e.label, e.action);
    // The menu now holds its own reference to the section, so the local one can be dropped at
    // once.
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(part));
    g_object_unref(part);
  }
  return menu;
}

WebKitWebView* view() { return shell().web_view; }

// The Edit menu's actions act on the page.
const char* editing_command(std::string_view action) {
  // Actions missing from this table give null, which on_action takes to mean the action is not an
  // editing one.
  static constexpr std::pair<std::string_view, const char*> commands[] = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  for (const auto& [name, command] : commands)
    if (name == action) return command;
  return nullptr;
}

// This one handler serves every action registered in build_menu, and the branches tell them apart
// by name. The window and view may be absent, so each branch checks for them before touching them.
void on_action(GSimpleAction* action, GVariant* param, gpointer) {
  std::string_view name = g_action_get_name(G_ACTION(action));
  Shell& s = shell();
  if (name == "menu") {
    on_menu_event(s.app, g_variant_get_string(param, nullptr));
  } else if (name == "about") {
    GtkWidget* about = gtk_about_dialog_new();
    GtkAboutDialog* d = GTK_ABOUT_DIALOG(about);
    gtk_about_dialog_set_program_name(d, s.context->product_name.c_str());
    gtk_about_dialog_set_version(d, s.context->version.c_str());
    gtk_about_dialog_set_comments(d, "Word-synced captions, transcribed entirely on your computer.");
    gtk_about_dialog_set_logo_icon_name(d, nullptr);
    if (s.window) gtk_window_set_transient_for(GTK_WINDOW(about), s.window);
    // The dialog destroys itself on any response, its close button included.
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(about);
  } else if (name == "quit") {
    // Through the window's close request, so the page can keep unsaved work; the
    // application ends with its last window.
    if (s.window)
      gtk_window_close(s.window);
    else
      g_application_quit(G_APPLICATION(s.app));
  } else if (const char* command = editing_command(name)) {
    // The command goes to the page rather than to a GTK widget, so it acts on the page's own
    // selection and history.
    if (view()) webkit_web_view_execute_editing_command(view(), command);
  } else if (name == "minimize") {
    if (s.window) gtk_window_iconify(s.window);
  } else if (name == "maximize") {
    // This toggles the window, so one item both maximises and restores it.
    if (s.window)
      gtk_window_is_maximized(s.window) ? gtk_window_unmaximize(s.window) : gtk_window_maximize(s.window);
  } else if (name == "close-window") {
    if (s.window) gtk_window_close(s.window);
  }
}

}  // namespace

Status build_menu(GtkApplication* app, const AppContext& context) {
  // Each name here must match a branch in on_action. "menu" alone takes a string ("s") parameter,
  // which carries the custom item's id.
  static const GActionEntry actions[] = {
      {"menu", on_action, "s", nullptr, nullptr, {}},
      {"about", on_action, nullptr, nullptr, nullptr, {}},
      {"quit", on_action, nullptr, nullptr, nullptr, {}},
      {"undo", on_action, nullptr, nullptr, nullptr, {}},
      {"redo", on_action, nullptr, nullptr, nullptr, {}},
      {"cut", on_action, nullptr, nullptr, nullptr, {}},
      {"copy", on_action, nullptr, nullptr, nullptr, {}},
      {"paste", on_action, nullptr, nullptr, nullptr, {}},
      {"select-all", on_action, nullptr, nullptr, nullptr, {}},
      {"minimize", on_action, nullptr, nullptr, nullptr, {}},
      {"maximize", on_action, nullptr, nullptr, nullptr, {}},
      {"close-window", on_action, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), actions, G_N_ELEMENTS(actions), nullptr);

  // This string is kept in a variable so that the label pointer taken from it below stays valid
  // while the menus are built.
  std::string about = "About " + context.product_name;
  std::vector<std::pair<std::string, std::vector<Section>>> menus = {
      {context.product_name,
       {{{about.c_str(), "app.about", nullptr},
         {"Check for Updates\u2026", "app.menu::check-updates", nullptr}},
        {{"Settings\u2026", "app.menu::settings", "<Primary>comma"}},
        {{"Quit", "app.quit", "<Primary>q"}}}},
      {"File",
       {{{"Open Video\u2026", "app.menu::open-video", "<Primary>o"},
         {"Open Project\u2026", "app.menu::open-project", "<Primary><Shift>o"}},
        {{"Save Project", "app.menu::save-project", "<Primary>s"},
         {"Save Project As\u2026", "app.menu::save-project-as", "<Primary><Shift>s"}},
        {{"Close Video", "app.menu::close-video", "<Primary>w"}}}},
      {"Edit",
       {{{"Undo", "app.undo", "<Primary>z"}, {"Redo", "app.redo", "<Primary><Shift>z"}},
        {{"Cut", "app.cut", "<Primary>x"},
         {"Copy", "app.copy", "<Primary>c"},
         {"Paste", "app.paste", "<Primary>v"},
         {"Select All", "app.select-all", "<Primary>a"}}}},
      {"Export",
       {{{"Export Video\u2026", "app.menu::export-mp4", "<Primary>e"}},
        {{"Export Subtitles (.srt)\u2026", "app.menu::export-srt", nullptr},
         {"Export Subtitles (.vtt)\u2026", "app.menu::export-vtt", nullptr}}}},
      {"Window",
       {{{"Minimize", "app.minimize", "<Primary>m"}, {"Maximize", "app.maximize", nullptr}},
        {{"Close Window", "app.close-window", nullptr}}}},
  };

  GMenu* bar = g_menu_new();
  for (const auto& [title, sections] : menus) {
    GMenu* sub = submenu(sections);
    g_menu_append_submenu(bar, title.c_str(), G_MENU_MODEL(sub));
    g_object_unref(sub);
    // Accelerators are set per detailed action. For example, "app.menu::save-project" gets
    // "<Primary>s", so items sharing the one "menu" action still get separate shortcuts.
    for (const auto& sec : sections)
      for (const auto& e : sec)
        if (e.accel) {
          const char* accels[] = {e.accel, nullptr};
          gtk_application_set_accels_for_action(app, e.action, accels);
        }
  }
  // The application keeps its own reference to the bar, so the local one is released.
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));
  g_object_unref(bar);
  return {};
}

void on_menu_event(GtkApplication*, const std::string& id) {
  bool custom = false;
  for (auto c : kCustomIds) custom = custom || c == id;
  if (!custom) return;
  emit_event("menu://" + id, "null");
  Shell& s = shell();
  if (!s.window) return;
  // Presenting would also de-iconify; a minimised window stays as it is.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(s.window));
  bool minimised = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
  if (gtk_widget_get_visible(GTK_WIDGET(s.window)) && !minimised) gtk_window_present(s.window);
}

}  // namespace quillet
