#pragma once
/// A private desktop for one test: its own X server (Xvfb) with a window manager (openbox, or xfwm4) and a
/// compositing manager (xcompmgr), its own session bus, and tools to look at it (windows,
/// their state, screenshots) and to drive the Hub's page through WebDriver.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/Json.h"

namespace hub::test {

namespace fs = std::filesystem;

/// A child process in a process group of its own; the group is ended with the value.
class Child {
 public:
  /// Starts argv[0] (searched in PATH). When outFd is not negative, the child's descriptor
  /// outFd is the write end of a pipe whose read end is `output()`.
  explicit Child(std::vector<std::string> argv, int outFd = -1);
  ~Child();
  Child(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  /// Reads one line of the pipe (without the newline), waiting at most timeout.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  /// The exit status once it ended within timeout, else nullopt.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

/// Runs a command to its end; its exit status (-1 when it could not start or timed out).
int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(30));

/// Polls until ready() or the time is up; the last answer.
bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
             std::chrono::milliseconds step = std::chrono::milliseconds(50));

class DesktopSession {
 public:
  /// openbox (with xcompmgr to composite), which knows nothing of a client's own frame
  /// extents, or xfwm4 (compositing itself), which keeps to them as it snaps and maximises.
  enum class Manager { openbox, xfwm4 };
  /// Starts the X server, the bus, the window manager and (unless told not to) the compositor,
  /// and points DISPLAY, DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR of this process (and so
  /// of its children) at them.
  explicit DesktopSession(int width = 1600, int height = 1000, bool compositor = true,
                          Manager manager = Manager::openbox);
  static bool available(Manager manager);
  ~DesktopSession();
  /// Starts or stops compositing on the running desktop (openbox's: xcompmgr).
  void startCompositor();
  void stopCompositor();
  const std::string& display() const { return display_; }
  /// The window manager's process, for a test that holds it up as a busy machine would.
  pid_t windowManager() const { return windowManager_; }
  int width() const { return width_; }
  int height() const { return height_; }
  /// The colour xcompmgr paints an empty desk, 0xRRGGBB.
  static constexpr unsigned xcompmgrDesk = 0x808080;

 private:
  int width_, height_;
  std::string display_;
  pid_t windowManager_ = -1;
  fs::path runtime_;
  std::vector<Child> children_;
  std::optional<Child> compositor_;
};

/// A window as window managers see it: without the margin a client draws its own shadow in.
struct WindowInfo {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;  ///< relative to the root window
  int margin = 0;                           ///< the shadow's margin on the left (_GTK_FRAME_EXTENTS)
  int depth = 0;
  bool viewable = false;
  int wmState = 0;      ///< 0 withdrawn, 1 normal, 3 iconic
  std::string wmClass;  ///< the class part of WM_CLASS, which docks match to desktop entries
};

/// The desktop's managers are up (they own their selections on the root window).
bool windowManagerRunning();
bool compositorRunning();

/// The Hub's main window (WM_CLASS "quordsp-hub", at least 900 pixels wide), if it exists.
std::optional<WindowInfo> hubWindow();
/// The Hub's splash (WM_CLASS "quordsp-hub", 880 × 620), if it exists.
std::optional<WindowInfo> splashWindow();

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};
/// The rectangles of a window's input region (the SHAPE extension), in the window's coordinates.
std::vector<Box> inputShape(unsigned long window);

/// Asks the window manager to add or remove a _NET_WM_STATE of a window ("FULLSCREEN",
/// "MAXIMIZED_VERT", …), or two at once (as a maximise asks for both directions), as a pager
/// or a keyboard shortcut would.
void setWindowState(unsigned long window, const std::string& state, bool on, const std::string& also = "");

/// A plain window of the test's own that counts the pointer presses it gets, so a test can
/// tell where a click went. Not managed by the window manager; it lies below windows mapped
/// after it.
class ClickTarget {
 public:
  ClickTarget(int x, int y, int width, int height);
  ~ClickTarget();
  ClickTarget(const ClickTarget&) = delete;
  ClickTarget& operator=(const ClickTarget&) = delete;
  /// Presses received so far.
  int presses();

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
  int presses_ = 0;
};

/// Every shown window that bypasses the window manager (tooltips, menus, pop-ups).
std::vector<WindowInfo> shownPopups();

/// A picture of the whole screen.
class Screenshot {
 public:
  /// Of the X server's screen.
  Screenshot();
  /// Of the rectangle at the origin of the named X server's screen, width × height at most.
  Screenshot(const std::string& display, int width, int height);
  /// Read from a PNG file (empty when it cannot be read).
  explicit Screenshot(const fs::path& png);
  bool save(const fs::path& png) const;
  /// Only the rectangle at (x, y) of width × height, clipped to the screen.
  bool save(const fs::path& png, int x, int y, int width, int height) const;
  /// 0xRRGGBB at (x, y).
  unsigned pixel(int x, int y) const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_ = 0, height_ = 0, stride_ = 0;
  std::vector<unsigned char> data_;
};

/// A private Wayland desktop for one test: Weston with its desktop shell on a plain grey
/// background, and a session bus. Points WAYLAND_DISPLAY, GDK_BACKEND and XDG_RUNTIME_DIR of
/// this process at it and unsets DISPLAY.
class WaylandSession {
 public:
  /// Whether Weston is installed at all.
  static bool available();
  /// Whether Weston can also run as a window on a private X server (its X11 back end).
  static bool inputAvailable();
  /// input false: Weston's headless back end, which has no input devices. input true: its X11
  /// back end, its output a window on a private Xvfb, so that `pointer` is real pointer input.
  explicit WaylandSession(int width = 1600, int height = 1000, bool input = false);
  ~WaylandSession();
  /// The colour of the empty desktop, 0xRRGGBB.
  static constexpr unsigned background = 0x808080;
  /// A picture of the whole output: with input straight from the X server that shows it (a
  /// few milliseconds), else through Weston's screenshooter (a process and a PNG file, which
  /// on a loaded machine can take a second).
  Screenshot screenshot();

  /// A toplevel window as Weston shows it; its rectangle is the whole surface, in output coordinates.
  struct Toplevel {
    std::string title, appId;
    int x = 0, y = 0, width = 0, height = 0;
  };
  /// Every toplevel on the desktop, the top one first (Weston's scene graph).
  std::vector<Toplevel> toplevels();
  /// Real pointer input (xdotool on the X server that shows the output); needs input.
  void pointer(const std::vector<std::string>& xdotoolArgs);

 private:
  /// Every view of Weston's scene graph, the top one first: its role ("xdg_toplevel",
  /// "wl_pointer-cursor" …), what Weston says it shows, and where its surface is.
  struct View {
    std::string role, description;
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::vector<View> views();

  fs::path runtime_;
  int width_, height_;
  std::string xDisplay_;
  std::vector<Child> children_;
};

/// The pixel shows the desktop's grey desk, possibly darkened by a window's soft shadow: what
/// is seen through a window's transparent corners and margin.
bool seeThrough(unsigned pixel, unsigned desk);

/// Real pointer input through the XTEST extension (xdotool).
void pointer(const std::vector<std::string>& xdotoolArgs);

/// Presses the first button at (x0, y0), moves to (x1, y1) and holds it there until done(),
/// then lets go; whether done() held within timeout. A window manager asked to move or resize
/// takes the pointer over when it gets to it, on a loaded machine after the motion is over:
/// the pointer stirs at (x1, y1) until then, so the last motion it sees ends there.
bool drag(int x0, int y0, int x1, int y1, const std::function<bool()>& done,
          std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// A loopback address of this test process's own (127.x.y.z, from its pid): what it listens on
/// there cannot be taken by another test between choosing a free port and binding it.
std::string ownLoopback();
/// A free TCP port on host (a loopback address).
int freePort(const std::string& host);

/// A W3C WebDriver session with WebKitWebDriver, which starts the Hub itself.
class WebDriver {
 public:
  /// Starts the driver and a session whose browser is binary with args.
  WebDriver(const fs::path& binary, const std::vector<std::string>& args);
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  /// Runs script as a function body in the page; a returned promise is awaited. The value.
  Json execute(const std::string& script, const Json& args = Json::array());
  /// Waits until the Hub's page has loaded and takes events (window.__hubEmit); false on time-out.
  bool pageLoaded(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string url();
  /// From now on every event the page gets is also kept, in order, in window.__rec.
  void recordEvents();

  /// The first element a W3C locator finds ("css selector", "xpath"): its WebDriver reference.
  std::optional<std::string> find(const std::string& strategy, const std::string& selector);
  /// A pointer click at the element's centre, as a user makes it; WebDriver's refusal (hidden,
  /// covered, disabled) as its error text, or "" when it clicked.
  std::string click(const std::string& element);
  /// Empties a field, as WebDriver's clear does.
  void clear(const std::string& element);
  /// Focuses the element and types text into it key by key.
  void type(const std::string& element, const std::string& text);
  /// Presses keys on whatever has the focus. Special keys are WebDriver's code points ("\ue004"
  /// Tab, "\ue007" Enter, "\ue009" Control …); a modifier stays down until "\ue000" or the end.
  void keys(const std::string& text);

 private:
  Json request(const std::string& method, const std::string& path, const Json& body);
  std::string host_;
  int port_ = 0;
  std::optional<Child> driver_;
  std::string session_;
};

}  // namespace hub::test
