#pragma once
/// The application menu: About, Hide and Quit, the editing commands, Minimize and Close, as
/// application actions with their keys (Ctrl+Q, Ctrl+H, Ctrl+M, Ctrl+W). The model is offered
/// to desktops that show application menus; the keys work everywhere. Editing keys stay the
/// web view's own.

#include <functional>

typedef struct _GtkApplication GtkApplication;

namespace hub::AppMenu {

struct Actions {
  std::function<void()> about;
  std::function<void()> hide;
  std::function<void()> quit;
  std::function<void()> minimize;
  std::function<void()> close;
  /// A WebKit editing command: "Undo", "Redo", "Cut", "Copy", "Paste", "SelectAll".
  std::function<void(const char* command)> edit;
};

/// Builds the menu once, before any window exists.
void install(GtkApplication* app, Actions actions);

}  // namespace hub::AppMenu
