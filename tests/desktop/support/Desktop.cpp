#include "support/Desktop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/TestEnv.h"

extern char** environ;

namespace hub::test {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Child processes

Child::Child(std::vector<std::string> argv, int outFd) {
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFd >= 0) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, fds[1], outFd);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (outFd >= 0) {
    ::close(fds[1]);
    out_ = fds[0];
  }
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      out_(std::exchange(o.out_, -1)),
      buffer_(std::move(o.buffer_)),
      status_(o.status_) {}

Child::~Child() {
  stop();
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
    char chunk[512];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      if (buffer_.empty()) return std::nullopt;
      return std::exchange(buffer_, std::string());
    }
    buffer_.append(chunk, std::size_t(n));
  }
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ < 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + timeout;
  do {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

bool Child::running() {
  return pid_ >= 0 && !wait(0ms);
}

void Child::stop() {
  if (pid_ < 0) return;
  if (!status_) {
    ::kill(-pid_, SIGTERM);
    if (!wait(3s)) {
      ::kill(-pid_, SIGKILL);
      wait(3s);
    }
  }
  // Whatever the group started and left behind goes with it.
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
}

int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  try {
    Child c(argv);
    auto status = c.wait(timeout);
    return status ? *status : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
             std::chrono::milliseconds step) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= until) return ready();
    std::this_thread::sleep_for(step);
  }
}

// ---------------------------------------------------------------------------------------------
// The session

namespace {

/// A private X server of its own number; its display name (":N").
std::string startXvfb(std::vector<Child>& children, int width, int height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  children.emplace_back(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", screen,
                                                 "-nolisten", "tcp", "-noreset"},
                        3);
  auto number = children.back().readLine(20s);
  if (!number || number->empty()) throw std::runtime_error("Xvfb did not start");
  return ":" + *number;
}

/// A runtime folder of this process's own, which XDG_RUNTIME_DIR names from now on.
fs::path privateRuntimeDir(const std::string& prefix) {
  fs::path dir = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  setEnv("XDG_RUNTIME_DIR", dir.c_str());
  return dir;
}

/// A session bus among children, which DBUS_SESSION_BUS_ADDRESS names from now on.
void startSessionBus(std::vector<Child>& children) {
  children.emplace_back(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
      3);
  auto bus = children.back().readLine(20s);
  if (!bus || bus->empty()) throw std::runtime_error("dbus-daemon did not start");
  setEnv("DBUS_SESSION_BUS_ADDRESS", bus->c_str());
}

}  // namespace

bool DesktopSession::available(Manager manager) {
  return manager == Manager::openbox || run({"sh", "-c", "command -v xfwm4"}) == 0;
}

DesktopSession::DesktopSession(int width, int height, bool compositor, Manager manager)
    : width_(width), height_(height) {
  runtime_ = privateRuntimeDir("quor-desktop-");
  setEnv("WAYLAND_DISPLAY", nullptr);
  setEnv("GDK_BACKEND", "x11");
  setEnv("NO_AT_BRIDGE", "1");
  setEnv("GSETTINGS_BACKEND", "memory");

  display_ = startXvfb(children_, width, height);
  setEnv("DISPLAY", display_.c_str());

  startSessionBus(children_);

  if (manager == Manager::xfwm4) {
    children_.emplace_back(std::vector<std::string>{"xfwm4", "--sm-client-disable",
                                                    compositor ? "--compositor=on" : "--compositor=off"});
    windowManager_ = children_.back().pid();
    if (!waitFor([&] { return windowManagerRunning() && (!compositor || compositorRunning()); }, 20s))
      throw std::runtime_error("xfwm4 did not start");
    return;
  }
  children_.emplace_back(std::vector<std::string>{"openbox", "--sm-disable"});
  windowManager_ = children_.back().pid();
  if (!waitFor(windowManagerRunning, 20s)) throw std::runtime_error("openbox did not start");
  if (!compositor) return;
  startCompositor();
  // xcompmgr takes its selection a moment before it first paints the desk (black until then)
  // in its grey: a test that samples the desk must see the grey its windows will lie on.
  waitFor([&] { return Screenshot().pixel(0, 0) == xcompmgrDesk; }, 10s);
}

void DesktopSession::startCompositor() {
  if (compositor_) return;
  compositor_.emplace(std::vector<std::string>{"xcompmgr"});
  if (!waitFor(compositorRunning, 20s)) throw std::runtime_error("xcompmgr did not start");
}

void DesktopSession::stopCompositor() {
  compositor_.reset();
  if (!waitFor([] { return !compositorRunning(); }, 20s)) throw std::runtime_error("xcompmgr did not stop");
}

DesktopSession::~DesktopSession() {
  // The X server last, so no client dies of a lost display before it is stopped.
  compositor_.reset();
  while (!children_.empty()) children_.pop_back();
  std::error_code ec;
  fs::remove_all(runtime_, ec);
}

// ---------------------------------------------------------------------------------------------
// Wayland

bool WaylandSession::available() {
  return run({"sh", "-c",
              "command -v weston && command -v weston-screenshooter && command -v weston-debug"}) == 0;
}

bool WaylandSession::inputAvailable() {
  return available() &&
         run({"sh", "-c",
              "command -v Xvfb && command -v xdotool && ls /usr/lib/*/libweston-*/x11-backend.so"}) == 0;
}

WaylandSession::WaylandSession(int width, int height, bool input) : width_(width), height_(height) {
  runtime_ = privateRuntimeDir("quor-wayland-");
  setEnv("DISPLAY", nullptr);
  setEnv("WAYLAND_DISPLAY", nullptr);
  setEnv("GDK_BACKEND", "wayland");
  setEnv("NO_AT_BRIDGE", "1");
  setEnv("GSETTINGS_BACKEND", "memory");
  writeFile(runtime_ / "weston.ini",
            "[core]\nidle-time=0\n[shell]\nbackground-color=0xff808080\npanel-position=none\nlocking=false\n"
            "animation=none\nstartup-animation=none\n[keyboard]\nvt-switching=false\n");

  startSessionBus(children_);

  // The pixel renderer, so screenshots show what was drawn; --debug lets any client take them
  // and read the scene graph. With input, the output is a window on an X server of its own
  // (at its origin: nothing manages it), which only Weston sees: the clients speak Wayland.
  const std::string socket = "quor-wayland";
  std::vector<std::string> weston{"weston", "--backend=headless-backend.so"};
  if (input) {
    // A strip to the right of the output, for the pointer to leave it by.
    xDisplay_ = startXvfb(children_, width + 8, height);
    weston = {"env", "DISPLAY=" + xDisplay_, "weston", "--backend=x11-backend.so"};
  }
  weston.insert(weston.end(),
                {"--use-pixman", "--debug", "--socket=" + socket, "--width=" + std::to_string(width),
                 "--height=" + std::to_string(height), "--config=" + (runtime_ / "weston.ini").string()});
  children_.emplace_back(std::move(weston));
  if (!waitFor([&] { return fs::exists(runtime_ / socket); }, 20s))
    throw std::runtime_error("weston did not start");
  setEnv("WAYLAND_DISPLAY", socket.c_str());
  // The shell paints its background a moment after the socket appears.
  waitFor([&] { return screenshot().pixel(width / 2, height / 2) == background; }, 10s);
  if (input) {
    // Weston's X11 back end learns where the pointer is only as it enters the output's window
    // and follows it by relative moves from there; a pointer that was inside from the start
    // would be somewhere else for Weston. Out, and in again until Weston's cursor is there.
    const auto cursorAt = [&](int x, int y) {
      for (const auto& t : views())
        if (t.role == "wl_pointer-cursor" && std::abs(t.x - x) <= 40 && std::abs(t.y - y) <= 40) return true;
      return false;
    };
    waitFor(
        [&] {
          pointer({"mousemove", std::to_string(width + 4), std::to_string(height / 2)});
          pointer({"mousemove", std::to_string(width / 2), std::to_string(height / 2)});
          return cursorAt(width / 2, height / 2);
        },
        10s, 200ms);
  }
}

WaylandSession::~WaylandSession() {
  while (!children_.empty()) children_.pop_back();
  std::error_code ec;
  fs::remove_all(runtime_, ec);
}

Screenshot WaylandSession::screenshot() {
  if (!xDisplay_.empty()) return Screenshot(xDisplay_, width_, height_);
  const fs::path dir = runtime_ / "shots";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  // The screenshooter writes into the current folder under a name of its own.
  run({"sh", "-c", "cd \"$1\" && exec weston-screenshooter", "sh", dir.string()});
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().extension() == ".png") return Screenshot(entry.path());
  return Screenshot(dir / "none.png");
}

std::vector<WaylandSession::View> WaylandSession::views() {
  // A view's line gives its role and what it shows ("View 0 (role xdg_toplevel, PID 1, surface
  // ID 2, top-level window 'Title' of app.id, 0x…):"); the next, its place ("position: (x0, y0)
  // -> (x1, y1)").
  static const std::regex view(R"(View \d+ \(role ([^,]*), (.*), 0x[0-9a-f]+\):)");
  static const std::regex position(R"(position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\))");
  std::vector<View> list;
  try {
    Child debug({"weston-debug", "scene-graph"}, 1);
    std::optional<View> pending;
    while (auto line = debug.readLine(5s)) {
      std::smatch m;
      if (std::regex_search(*line, m, view)) {
        pending = View{m[1], m[2]};
      } else if (pending && std::regex_search(*line, m, position)) {
        pending->x = std::stoi(m[1]);
        pending->y = std::stoi(m[2]);
        pending->width = std::stoi(m[3]) - pending->x;
        pending->height = std::stoi(m[4]) - pending->y;
        list.push_back(*std::exchange(pending, std::nullopt));
      }
    }
  } catch (const std::exception&) {
  }
  return list;
}

std::vector<WaylandSession::Toplevel> WaylandSession::toplevels() {
  static const std::regex window(R"(top-level window '(.*)' of (.*)$)");
  std::vector<Toplevel> list;
  for (const View& v : views()) {
    std::smatch m;
    if (v.role == "xdg_toplevel" && std::regex_search(v.description, m, window))
      list.push_back({m[1], m[2], v.x, v.y, v.width, v.height});
  }
  return list;
}

void WaylandSession::pointer(const std::vector<std::string>& xdotoolArgs) {
  if (xDisplay_.empty()) throw std::logic_error("a Wayland session without input takes no pointer");
  std::vector<std::string> argv{"env", "DISPLAY=" + xDisplay_, "xdotool"};
  argv.insert(argv.end(), xdotoolArgs.begin(), xdotoolArgs.end());
  run(argv, std::chrono::seconds(10));
}

std::string ownLoopback() {
  const auto pid = static_cast<unsigned>(::getpid());
  return "127." + std::to_string(1 + ((pid >> 16) & 0x7f)) + "." + std::to_string((pid >> 8) & 0xff) + "." +
         std::to_string(pid & 0xff);
}

int freePort(const std::string& host) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  socklen_t len = sizeof a;
  const bool bound = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (s >= 0) ::close(s);
  if (!bound) throw std::runtime_error("no free port on " + host);
  return ntohs(a.sin_port);
}

// ---------------------------------------------------------------------------------------------
// WebDriver

namespace {

/// The processes started by pid, and theirs, in no order.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid …"; comm may hold spaces and parentheses.
    const std::string stat = readFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    pid_t parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1) all.emplace_back(std::stoi(name), parent);
  }
  std::vector<pid_t> found{pid};
  for (size_t i = 0; i < found.size(); ++i)
    for (const auto& [p, parent] : all)
      if (parent == found[i]) found.push_back(p);
  found.erase(found.begin());
  return found;
}

/// WebKitWebDriver chooses the port of the inspector of the browser it starts by binding
/// 127.0.0.1:0 and letting the port go again; the browser binds it a second or more later.
/// On a busy machine another process can take the port first, and the driver then waits on
/// whatever listens there for an answer that never comes. True when that happened to the
/// browser the driver started: something other than it listens on its inspector's port.
bool inspectorPortTaken(pid_t driver) {
  const std::vector<pid_t> browser = descendants(driver);
  int port = 0;
  std::set<std::string> sockets;
  for (pid_t p : browser) {
    const std::string env = readFile(fs::path("/proc") / std::to_string(p) / "environ");
    static const std::regex inspector("(?:^|\\0)WEBKIT_INSPECTOR_SERVER=[^\\0:]*:([0-9]+)");
    std::smatch m;
    if (!port && std::regex_search(env, m, inspector)) port = std::stoi(m[1]);
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(p) / "fd", ec)) {
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (!ec && target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
    }
  }
  if (!port) return false;
  // "sl local_address rem_address st … uid timeout inode": listening (0A) on 127.0.0.1 or any.
  std::istringstream table(readFile("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    char local[16] = {};
    unsigned localPort = 0, state = 0;
    unsigned long inode = 0;
    if (std::sscanf(line.c_str(), " %*d: %8[0-9A-F]:%X %*[0-9A-F]:%*X %X %*X:%*X %*X:%*X %*X %*d %*d %lu", local,
                    &localPort, &state, &inode) != 4)
      continue;
    if (int(localPort) != port || state != 0x0A) continue;
    if (std::strcmp(local, "0100007F") != 0 && std::strcmp(local, "00000000") != 0) continue;
    if (!sockets.count(std::to_string(inode))) return true;
  }
  return false;
}

}  // namespace

WebDriver::WebDriver(const fs::path& binary, const std::vector<std::string>& args) : host_(ownLoopback()) {
  const Json caps = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary.string()}, {"args", args}}}}}}}};
  for (int attempt = 1;; ++attempt) {
    port_ = freePort(host_);
    driver_.emplace(
        std::vector<std::string>{"WebKitWebDriver", "--host=" + host_, "--port=" + std::to_string(port_)});
    httplib::Client probe(host_, port_);
    if (!waitFor([&] { return bool(probe.Get("/status")); }, 20s))
      throw std::runtime_error("WebKitWebDriver did not start");
    // A new session starts the Hub; while it comes, look out for the lost port.
    std::future<Json> reply = std::async(std::launch::async, [&] { return request("POST", "/session", caps); });
    bool lost = false;
    while (!lost && reply.wait_for(500ms) != std::future_status::ready)
      lost = attempt < 3 && inspectorPortTaken(driver_->pid());
    if (lost) {
      std::fprintf(stderr, "another process took the port WebKitWebDriver chose for the Hub's inspector; "
                           "starting again\n");
      driver_.reset();  // its whole process group, the Hub with it; the request then fails
      reply.wait();
      continue;
    }
    const Json r = reply.get();
    session_ = json::string(json::object(r, "value"), "sessionId");
    if (session_.empty()) throw std::runtime_error("no WebDriver session: " + r.dump());
    return;
  }
}

WebDriver::~WebDriver() {
  if (!session_.empty()) {
    try {
      request("DELETE", "/session/" + session_, nullptr);
    } catch (const std::exception&) {
    }
  }
}

Json WebDriver::request(const std::string& method, const std::string& path, const Json& body) {
  httplib::Client c(host_, port_);
  // A new session starts the Hub, which on a machine loaded many times over can take minutes.
  c.set_read_timeout(180, 0);
  c.set_connection_timeout(10, 0);
  httplib::Result r = method == "GET"      ? c.Get(path)
                      : method == "DELETE" ? c.Delete(path)
                                           : c.Post(path, body.dump(), "application/json");
  if (!r) throw std::runtime_error("WebDriver " + method + " " + path + " failed");
  auto parsed = json::parse(r->body);
  if (!parsed) throw std::runtime_error("WebDriver reply is not JSON: " + r->body);
  return *parsed;
}

Json WebDriver::execute(const std::string& script, const Json& args) {
  Json reply =
      request("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", args}});
  const Json* value = json::find(reply, "value");
  // WebDriver's own failures carry "error", "message" and "stacktrace"; a reply of the Hub
  // with "error" is just a value.
  if (value && value->is_object() && json::find(*value, "error") && json::find(*value, "stacktrace"))
    throw std::runtime_error("script failed: " + reply.dump());
  return value ? *value : Json();
}

bool WebDriver::pageLoaded(std::chrono::milliseconds timeout) {
  return waitFor(
      [&] {
        return execute("return document.readyState === 'complete' && typeof window.__hubEmit === 'function'")
            .get<bool>();
      },
      timeout);
}

std::string WebDriver::url() {
  return json::string(request("GET", "/session/" + session_ + "/url", nullptr), "value");
}

void WebDriver::recordEvents() {
  // Around the page's own event function, which stays in charge.
  execute(R"(
      window.__rec = [];
      const page = window.__hubEmit;
      window.__hubEmit = function (n, d) { window.__rec.push([n, d]); return page.apply(this, arguments); };)");
}

namespace {

constexpr const char* elementKey = "element-6066-11e4-a52e-4f735466cecf";

/// The refusal in a WebDriver reply, or "".
std::string refusal(const Json& reply) {
  const Json* value = json::find(reply, "value");
  if (!value || !value->is_object() || !json::find(*value, "error")) return "";
  return json::string(*value, "error") + ": " + json::string(*value, "message");
}

/// The text split into its characters (UTF-8 sequences), as WebDriver's key actions take them.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

bool isModifier(const std::string& key) {
  // Shift, Control, Alt and Meta in WebDriver's private-use code points.
  return key == "\ue008" || key == "\ue009" || key == "\ue00a" || key == "\ue03d";
}

}  // namespace

std::optional<std::string> WebDriver::find(const std::string& strategy, const std::string& selector) {
  const Json reply =
      request("POST", "/session/" + session_ + "/element", {{"using", strategy}, {"value", selector}});
  const std::string element = json::string(json::object(reply, "value"), elementKey);
  if (element.empty()) return std::nullopt;
  return element;
}

std::string WebDriver::click(const std::string& element) {
  return refusal(request("POST", "/session/" + session_ + "/element/" + element + "/click", Json::object()));
}

void WebDriver::clear(const std::string& element) {
  const std::string error =
      refusal(request("POST", "/session/" + session_ + "/element/" + element + "/clear", Json::object()));
  if (!error.empty()) throw std::runtime_error("clearing failed: " + error);
}

void WebDriver::type(const std::string& element, const std::string& text) {
  const std::string error =
      refusal(request("POST", "/session/" + session_ + "/element/" + element + "/value", {{"text", text}}));
  if (!error.empty()) throw std::runtime_error("typing failed: " + error);
}

void WebDriver::keys(const std::string& text) {
  Json actions = Json::array();
  std::vector<std::string> held;
  auto letGo = [&] {
    for (auto k = held.rbegin(); k != held.rend(); ++k) actions.push_back({{"type", "keyUp"}, {"value", *k}});
    held.clear();
  };
  for (const std::string& key : characters(text)) {
    if (key == "\ue000") {
      letGo();
      continue;
    }
    actions.push_back({{"type", "keyDown"}, {"value", key}});
    if (isModifier(key))
      held.push_back(key);
    else
      actions.push_back({{"type", "keyUp"}, {"value", key}});
  }
  letGo();
  const Json sources = Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}});
  const std::string error =
      refusal(request("POST", "/session/" + session_ + "/actions", {{"actions", sources}}));
  if (!error.empty()) throw std::runtime_error("keys failed: " + error);
}

}  // namespace hub::test
