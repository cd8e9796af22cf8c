#pragma once
/// The Hub's tray item (a StatusNotifierItem through libayatana-appindicator) with its menu:
/// who is signed in, open the window, the page's shortcuts, and Quit. The menu follows the
/// state it shows whenever that changes, so it is never stale when it opens.

#include <functional>
#include <string>

#include "shell/StatusMenu.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace hub {

class StatusBar {
 public:
  /// open brings the main window up; send passes a menu action to the page; quit ends the Hub.
  StatusBar(std::function<void()> open, std::function<void(const std::string&)> send,
            std::function<void()> quit);
  ~StatusBar();
  StatusBar(const StatusBar&) = delete;
  StatusBar& operator=(const StatusBar&) = delete;

  void update(const StatusMenu::State& state);
  const StatusMenu::State& state() const { return state_; }

  void setVisible(bool visible);
  bool visible() const { return visible_; }

 private:
  void rebuild();
  static void onActivate(GtkWidget* item, StatusBar* self);

  std::function<void()> open_;
  std::function<void(const std::string&)> send_;
  std::function<void()> quit_;
  StatusMenu::State state_;
  bool visible_ = true;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace hub
