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

class GioWorkspace : public Workspace {
 public:
  bool open(const std::string& uri) override;
};

class GioTrash : public Trash {
 public:
  void trash(const std::filesystem::path& item) override;
};

/// Secret Service item: schema "com.quordsp.hub", attributes service and account.
class SecretKeychain : public Keychain {
 public:
  std::optional<std::string> find() override;
  void remove() override;
  void add(const std::string& token, const std::string& label) override;
};

/// ~/.config/autostart/quordsp-hub.desktop (XDG_CONFIG_HOME honoured), starting the Hub with
/// "--background"; enabled when that file exists and is not hidden.
class AutostartLoginItem : public LoginItem {
 public:
  /// exec: the command that starts the Hub (absolute path of the desktop executable).
  explicit AutostartLoginItem(std::string exec);
  bool enabled() override;
  void enable() override;
  void disable() override;
  static std::filesystem::path file();

 private:
  std::string exec_;
};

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

/// The services above, for processes without a display (the command line, tools).
/// `hubExecutable` is what the autostart entry starts.
Services headlessServices(const std::string& hubExecutable);

}  // namespace hub::platform::linux_
