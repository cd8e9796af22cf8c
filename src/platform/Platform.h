#pragma once
/// The platform layer: small interfaces for everything the operating system provides.
/// The core talks only to these; `platform/linux` implements the services any process may use
/// (GLib/GIO, libsecret), `platform/gtk` the desktop ones, and tests use recording fakes.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hub::platform {

/// The main thread's queue. `post` may be called from any thread; blocks run on the main
/// thread in the order they were posted.
struct MainQueue {
  virtual ~MainQueue() = default;
  virtual void post(std::function<void()> block) = 0;
  /// Runs block once, `seconds` from now, on the main thread.
  virtual void after(double seconds, std::function<void()> block) = 0;
  /// Runs block every `seconds`, first `seconds` from now, for the life of the process.
  virtual void every(double seconds, std::function<void()> block) = 0;
};

/// The main web view as a target for script text.
struct WebViewSink {
  virtual ~WebViewSink() = default;
  virtual void evaluateScript(const std::string& script) = 0;
};

/// Opens a folder in the file browser or an address in the default browser.
struct Workspace {
  virtual ~Workspace() = default;
  virtual bool open(const std::string& uri) = 0;
};

/// The general pasteboard (CLIPBOARD selection on Linux).
struct Pasteboard {
  virtual ~Pasteboard() = default;
  virtual void setText(const std::string& text) = 0;
};

/// Start at login. Errors are thrown as std::runtime_error carrying the system's description.
struct LoginItem {
  virtual ~LoginItem() = default;
  virtual bool enabled() = 0;
  virtual void enable() = 0;
  virtual void disable() = 0;
};

/// The keychain item of the sign-in token (service "com.quordsp.hub", account "session").
struct Keychain {
  virtual ~Keychain() = default;
  virtual std::optional<std::string> find() = 0;
  virtual void remove() = 0;
  virtual void add(const std::string& token, const std::string& label) = 0;
};

/// Moves a file or folder to the user's Trash; throws std::runtime_error on failure.
struct Trash {
  virtual ~Trash() = default;
  virtual void trash(const std::filesystem::path& item) = 0;
};

/// One prepared audio player.
struct AudioPlayer {
  virtual ~AudioPlayer() = default;
  /// Rewinds to the start and plays; a player still sounding restarts.
  virtual void replay() = 0;
};

struct Audio {
  virtual ~Audio() = default;
  /// A player for file at volume (0 … 1), prepared for playing; nullptr when it cannot load.
  virtual std::unique_ptr<AudioPlayer> load(const std::filesystem::path& file, double volume) = 0;
};

/// Monotonic seconds (system uptime).
struct Clock {
  virtual ~Clock() = default;
  virtual double uptime() = 0;
};

/// The running application.
struct Application {
  virtual ~Application() = default;
  /// Ends the process through the usual shutdown.
  virtual void terminate() = 0;
};

/// The services of this process. Installed once at start (or by a test) before use; the
/// pointers are not owned. Platform singletons, as the reference platform's shared objects.
struct Services {
  MainQueue* queue = nullptr;
  Workspace* workspace = nullptr;
  Pasteboard* pasteboard = nullptr;
  LoginItem* loginItem = nullptr;
  Keychain* keychain = nullptr;
  Trash* trash = nullptr;
  Audio* audio = nullptr;
  Clock* clock = nullptr;
  Application* application = nullptr;
};

Services& services();
void install(const Services& s);

}  // namespace hub::platform
