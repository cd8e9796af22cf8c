#pragma once
/// Linux implementations of the platform services that need no display: GLib's main loop,
/// GIO for opening and trashing, libsecret for the keychain, XDG autostart for login.

#include "platform/Platform.h"

namespace hub::platform::linux_ {

/// Blocks run from the default GLib main context (g_idle_add_full / g_timeout_add_full).
class GLibMainQueue : public MainQueue {
 public:
  void post(std::function<void()> block) override;
  void after(double seconds, std::function<void()> block) override;
  void every(double seconds, std::function<void()> block) override;
};

/// g_app_info_launch_default_for_uri; false when no application takes the address.
class GioWorkspace : public Workspace {
 public:
  bool open(const std::string& uri) override;
};

/// g_file_trash: the freedesktop Trash; throws std::runtime_error with GIO's message.
class GioTrash : public Trash {
 public:
  void trash(const std::filesystem::path& item) override;
};

/// Secret Service item: schema "com.quordsp.hub", attributes service "com.quordsp.hub" and
/// account "session", in the default collection. Every failure is silent: find() gives
/// nothing, remove() and add() do nothing.
class SecretKeychain : public Keychain {
 public:
  std::optional<std::string> find() override;
  void remove() override;
  void add(const std::string& token, const std::string& label) override;
};

/// ~/.config/autostart/quordsp-hub.desktop (XDG_CONFIG_HOME honoured), starting the Hub with
/// "--background"; enabled when that file exists and is not hidden (neither "Hidden=true" nor
/// "X-GNOME-Autostart-enabled=false"). enable() replaces the file atomically, disable()
/// removes it; both throw std::runtime_error with the system's description.
class AutostartLoginItem : public LoginItem {
 public:
  /// exec: the command that starts the Hub (absolute path of the desktop executable).
  explicit AutostartLoginItem(std::string exec);
  bool enabled() override;
  void enable() override;
  void disable() override;
  static std::filesystem::path file();
  /// The desktop entry enable() writes.
  std::string entry() const;

 private:
  std::string exec_;
};

/// CLOCK_MONOTONIC, which like the reference platform's uptime stops during suspend.
class MonotonicClock : public Clock {
 public:
  double uptime() override;
};

/// Without a display there is no pasteboard and no sound: these do nothing.
class NoPasteboard : public Pasteboard {
 public:
  void setText(const std::string&) override {}
};
class NoAudio : public Audio {
 public:
  std::unique_ptr<AudioPlayer> load(const std::filesystem::path&, double) override { return nullptr; }
};

/// The services above, for processes without a display (the command line, tools): one
/// instance of each for the life of the process. `hubExecutable` is what the autostart entry
/// starts; the first call's value is kept.
Services headlessServices(const std::string& hubExecutable);

}  // namespace hub::platform::linux_
