// Starts a desktop program on the current X display and measures, from the moment it is
// started, when its window first shows drawn pixels at the middle of the screen; optionally
// waits and then adds up the resident memory of the program and every process it started.
// Prints one line: "paint_ms=… rss_kib=… processes=…". Then ends the program.
//
//   LaunchProbe [--settle SECONDS] [--timeout SECONDS] [--trace] -- PROGRAM [ARGS…]
//
// --trace prints every change of the pixel at the middle of the screen until the first paint.
//
// The root window is painted magenta first, so a window that is mapped but not yet drawn (an
// empty RGBA window shows black) does not count as drawn.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long magenta = 0xff00ff;

bool drawnPixel(unsigned long p) {
  p &= 0xffffff;
  return p != magenta && p != 0;
}

std::string firstLine(const std::string& file) {
  std::string out;
  if (FILE* f = std::fopen(file.c_str(), "r")) {
    char buf[4096];
    if (std::fgets(buf, sizeof buf, f)) out = buf;
    std::fclose(f);
  }
  return out;
}

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string text = firstLine("/proc/" + std::string(e->d_name) + "/stat");
    // The name in brackets may hold spaces; the parent is the second field after it.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[pid] = ppid;
  }
  ::closedir(proc);
  return out;
}

std::vector<pid_t> tree(pid_t root) {
  const auto ppid = parents();
  std::vector<pid_t> out{root};
  std::set<pid_t> seen{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : ppid)
      if (seen.count(parent) && !seen.count(pid)) {
        seen.insert(pid);
        out.push_back(pid);
        grew = true;
      }
  }
  return out;
}

long rssKiB(pid_t pid) {
  long kib = 0;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(f);
  }
  return kib;
}

void endAll(pid_t child) {
  std::vector<pid_t> all = tree(child);
  for (pid_t p : all) ::kill(p, SIGTERM);
  const auto until = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (Clock::now() < until) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t p : all) ::kill(p, SIGKILL);
  ::waitpid(child, &status, WNOHANG);
  // The helpers of the program notice it is gone; give them a moment so the next run starts clean.
  for (int i = 0; i < 100; ++i) {
    bool alive = false;
    for (pid_t p : all)
      if (p != child && ::kill(p, 0) == 0) alive = true;
    if (!alive) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  double settle = 0, timeout = 30;
  bool trace = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--settle" && i + 1 < argc) {
      settle = std::atof(argv[++i]);
    } else if (a == "--timeout" && i + 1 < argc) {
      timeout = std::atof(argv[++i]);
    } else if (a == "--trace") {
      trace = true;
    } else if (a == "--") {
      ++i;
      break;
    } else {
      std::fprintf(stderr, "usage: LaunchProbe [--settle S] [--timeout S] -- PROGRAM [ARGS…]\n");
      return 2;
    }
  }
  if (i >= argc) return 2;

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "LaunchProbe: no X display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(dpy);
  const int width = DisplayWidth(dpy, DefaultScreen(dpy)), height = DisplayHeight(dpy, DefaultScreen(dpy));
  XSetWindowBackground(dpy, root, magenta);
  XClearWindow(dpy, root);
  XSync(dpy, False);

  const int cx = width / 2, cy = height / 2, half = 100;
  const int points[][2] = {{0, 0}, {-half, -half}, {half, -half}, {-half, half}, {half, half}};

  const auto started = Clock::now();
  if (trace) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(stderr, "started at %.1f ms (monotonic)\n", double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::execvp(argv[i], argv + i);
    std::perror("LaunchProbe: exec");
    ::_exit(127);
  }

  double paintMs = -1;
  unsigned long lastCentre = magenta;
  while (std::chrono::duration<double>(Clock::now() - started).count() < timeout) {
    XImage* img = XGetImage(dpy, root, cx - half, cy - half, 2 * half + 1, 2 * half + 1, AllPlanes, ZPixmap);
    bool drawn = false;
    if (img) {
      for (const auto& p : points) drawn = drawn || drawnPixel(XGetPixel(img, half + p[0], half + p[1]));
      const unsigned long centre = XGetPixel(img, half, half) & 0xffffff;
      if (trace && centre != lastCentre)
        std::fprintf(stderr, "%.1f ms: centre #%06lx\n",
                     std::chrono::duration<double, std::milli>(Clock::now() - started).count(), centre);
      lastCentre = centre;
      XDestroyImage(img);
    }
    if (drawn) {
      paintMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      break;
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      std::fprintf(stderr, "LaunchProbe: the program ended before it drew a window\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (paintMs < 0) {
    std::fprintf(stderr, "LaunchProbe: no drawn window after %.0f s\n", timeout);
    endAll(child);
    return 1;
  }

  long rss = 0;
  std::size_t processes = 0;
  if (settle > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    for (pid_t p : tree(child)) {
      rss += rssKiB(p);
      ++processes;
    }
  }
  endAll(child);
  XCloseDisplay(dpy);
  std::printf("paint_ms=%.1f rss_kib=%ld processes=%zu\n", paintMs, rss, processes);
  return 0;
}
