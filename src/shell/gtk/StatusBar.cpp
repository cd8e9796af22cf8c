/*
 * Puts an indicator with a menu into the desktop's tray and keeps the menu in line with the state
 * given to update. rebuild turns that state into entries, reusing the present widgets when it can.
 * Each entry that can be chosen carries its action as a string on the widget; onActivate reads it
 * at the click and either quits or hands it to StatusMenu::pick with the open and send callbacks.
 */
#include "shell/gtk/StatusBar.h"

#include <libayatana-appindicator/app-indicator.h>

#include "state/Paths.h"

namespace hub {

namespace {

constexpr const char* actionKey = "quor-action";

/// The sharpest of the menubar pictures: tray hosts scale it to their panel.
void setIcon(AppIndicator* indicator) {
  const std::vector<std::filesystem::path> files = StatusMenu::iconFiles(Paths::resources());
  if (files.empty()) {
    // Without our pictures the item still shows, with the application's own icon.
    app_indicator_set_icon_full(indicator, "quordsp-hub", "QuorDSP Hub");
    return;
  }
  // The indicator wants a directory and a bare icon name: a file icons/a.png becomes the theme
  // path "icons" and the name "a".
  const std::filesystem::path& file = files.back();
  app_indicator_set_icon_theme_path(indicator, file.parent_path().c_str());
  app_indicator_set_icon_full(indicator, file.stem().c_str(), "QuorDSP Hub");
}

/// Whether choosing the entry does something.
bool chosen(const StatusMenu::Item& entry) {
  return entry.kind == StatusMenu::Kind::action || entry.kind == StatusMenu::Kind::quit;
}

}  // namespace

StatusBar::StatusBar(std::function<void()> open, std::function<void(const std::string&)> send,
                     std::function<void()> quit)
    : open_(std::move(open)), send_(std::move(send)), quit_(std::move(quit)) {
  indicator_ = app_indicator_new("quordsp-hub", "quordsp-hub", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  setIcon(indicator_);
  app_indicator_set_title(indicator_, "QuorDSP Hub");
  menu_ = gtk_menu_new();
  // The menu keeps a reference of its own, so the destructor can still destroy it after the
  // indicator has been released.
  g_object_ref_sink(menu_);
  // Filled from the default state before the indicator gets the menu, so it is not handed over
  // empty.
  rebuild();
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

StatusBar::~StatusBar() {
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void StatusBar::update(const StatusMenu::State& state) {
  state_ = state;
  rebuild();
}

void StatusBar::setVisible(bool visible) {
  visible_ = visible;
  app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

void StatusBar::rebuild() {
  const std::vector<StatusMenu::Item> items = StatusMenu::items(state_);
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  // The entries change in place while their kinds stay: a panel that clicks an entry it read
  // a moment ago must not find it destroyed and the click lost.
  bool same = g_list_length(children) == items.size();
  std::size_t i = 0;
  // Separators must meet separators, and entries with an action must meet entries that can be
  // chosen, because only those got the activate handler when they were made. If a plain entry
  // becomes an action, the whole menu is built anew. Equal lengths keep i within items.
  for (GList* l = children; same && l; l = l->next, ++i)
    same = GTK_IS_SEPARATOR_MENU_ITEM(l->data) == (items[i].kind == StatusMenu::Kind::separator) &&
           (g_object_get_data(G_OBJECT(l->data), actionKey) != nullptr) == chosen(items[i]);
  if (same) {
    i = 0;
    for (GList* l = children; l; l = l->next, ++i) {
      if (items[i].kind == StatusMenu::Kind::separator) continue;
      GtkWidget* item = GTK_WIDGET(l->data);
      gtk_menu_item_set_label(GTK_MENU_ITEM(item), items[i].title.c_str());
      gtk_widget_set_sensitive(item, items[i].enabled);
      // Replaces the action along with the label, so a click runs what the entry now says; GLib
      // frees the old string.
      if (chosen(items[i]))
        g_object_set_data_full(G_OBJECT(item), actionKey, g_strdup(items[i].action.c_str()), g_free);
    }
    g_list_free(children);
    return;
  }
  // The list is a copy made by GTK, so destroying the entries does not disturb the walk through
  // it.
  for (GList* l = children; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(children);

  for (const StatusMenu::Item& entry : items) {
    GtkWidget* item = entry.kind == StatusMenu::Kind::separator
                          ? gtk_separator_menu_item_new()
                          : gtk_menu_item_new_with_label(entry.title.c_str());
    if (entry.kind != StatusMenu::Kind::separator) gtk_widget_set_sensitive(item, entry.enabled);
    if (chosen(entry)) {
      g_object_set_data_full(G_OBJECT(item), actionKey, g_strdup(entry.action.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(onActivate), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  // New entries start hidden; for a menu this shows its entries without popping it up.
  gtk_widget_show_all(menu_);
}

void StatusBar::onActivate(GtkWidget* item, StatusBar* self) {
  const char* action = static_cast<const char*>(g_object_get_data(G_OBJECT(item), actionKey));
  // An empty action stands for quitting, so it is settled here and does not reach pick.
  if (!action || !*action) {
    if (self->quit_) self->quit_();
    return;
  }
  StatusMenu::pick(action, self->open_, self->send_);
}

}  // namespace hub
