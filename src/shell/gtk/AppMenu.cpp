/*
 * Turns a set of callbacks into named application actions and a menu bar model that refers to them
 * by name. Each action keeps its own heap copy of its callback, so the caller's struct is not
 * needed once install returns. Keys are bound to the actions, not just shown in the menu. An
 * action and its menu item meet only through the string "app." plus the action's name, so both
 * must be renamed together.
 */
#include "shell/gtk/AppMenu.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace hub::AppMenu {

namespace {

struct Entry {
  const char* action;  // app.<action>
  const char* accel;   // nullptr: no key of ours
  std::function<void()> run;
};

// An empty callback leaves its action in place, but activating it does nothing.
void onActivate(GSimpleAction*, GVariant*, gpointer data) {
  const auto* run = static_cast<const std::function<void()>*>(data);
  if (*run) (*run)();
}

// GLib calls this when it drops the signal's closure, so the callback's copy lives as long as the
// connection.
void forget(gpointer data, GClosure*) {
  delete static_cast<std::function<void()>*>(data);
}

GMenuItem* item(const char* label, const char* action, const char* accel) {
  GMenuItem* i = g_menu_item_new(label, (std::string("app.") + action).c_str());
  if (accel) g_menu_item_set_attribute(i, "accel", "s", accel);
  return i;
}

// Uses up the caller's reference: the menu copies the item's attributes and links, so the item can
// be released here.
void append(GMenu* menu, GMenuItem* i) {
  g_menu_append_item(menu, i);
  g_object_unref(i);
}

}  // namespace

void install(GtkApplication* app, Actions a) {
  auto edit = [&a](const char* command) {
    // Copies the callback rather than referring to a, which ends with install; the bare command
    // pointer stays valid because each call below passes a string literal.
    return [run = a.edit, command] {
      if (run) run(command);
    };
  };
  const Entry entries[] = {
      {"about", nullptr, a.about},
      {"hide", "<Control>h", a.hide},
      {"quit", "<Control>q", a.quit},
      {"undo", nullptr, edit("Undo")},
      {"redo", nullptr, edit("Redo")},
      {"cut", nullptr, edit("Cut")},
      {"copy", nullptr, edit("Copy")},
      {"paste", nullptr, edit("Paste")},
      {"select-all", nullptr, edit("SelectAll")},
      {"minimize", "<Control>m", a.minimize},
      {"close", "<Control>w", a.close},
  };
  for (const Entry& e : entries) {
    GSimpleAction* action = g_simple_action_new(e.action, nullptr);
    g_signal_connect_data(action, "activate", G_CALLBACK(onActivate), new std::function<void()>(e.run),
                          forget, GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    g_object_unref(action);
    if (e.accel) {
      // GTK reads this array up to its null entry.
      const char* accels[] = {e.accel, nullptr};
      gtk_application_set_accels_for_action(app, (std::string("app.") + e.action).c_str(), accels);
    }
  }

  GMenu* hub = g_menu_new();
  GMenu* about = g_menu_new();
  append(about, item("About QuorDSP Hub", "about", nullptr));
  g_menu_append_section(hub, nullptr, G_MENU_MODEL(about));
  GMenu* leave = g_menu_new();
  append(leave, item("Hide QuorDSP Hub", "hide", "<Control>h"));
  append(leave, item("Quit QuorDSP Hub", "quit", "<Control>q"));
  g_menu_append_section(hub, nullptr, G_MENU_MODEL(leave));

  // No "accel" on the editing entries: GTK would take those keys from the web view.
  GMenu* editMenu = g_menu_new();
  GMenu* history = g_menu_new();
  append(history, item("Undo", "undo", nullptr));
  append(history, item("Redo", "redo", nullptr));
  g_menu_append_section(editMenu, nullptr, G_MENU_MODEL(history));
  GMenu* clipboard = g_menu_new();
  append(clipboard, item("Cut", "cut", nullptr));
  append(clipboard, item("Copy", "copy", nullptr));
  append(clipboard, item("Paste", "paste", nullptr));
  append(clipboard, item("Select All", "select-all", nullptr));
  g_menu_append_section(editMenu, nullptr, G_MENU_MODEL(clipboard));

  GMenu* windowMenu = g_menu_new();
  append(windowMenu, item("Minimize", "minimize", "<Control>m"));
  append(windowMenu, item("Close", "close", "<Control>w"));

  GMenu* bar = g_menu_new();
  g_menu_append_submenu(bar, "QuorDSP Hub", G_MENU_MODEL(hub));
  g_menu_append_submenu(bar, "Edit", G_MENU_MODEL(editMenu));
  g_menu_append_submenu(bar, "Window", G_MENU_MODEL(windowMenu));
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));

  // Parent models hold their own references to sections and submenus, and the application holds
  // the bar, so only the local references end here.
  for (GMenu* m : {hub, about, leave, editMenu, history, clipboard, windowMenu, bar}) g_object_unref(m);
}

}  // namespace hub::AppMenu
