/*
 * Each folder is worked out on first use and kept in a function-local static, so a later change of
 * the current directory does not move it, while home() looks again on every call.
 */
#include "state/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace hub::Paths {
namespace fs = std::filesystem;

namespace {

bool holdsPage(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "ui" / "index.html", ec);
}

fs::path executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

fs::path findResources() {
  // Without a known executable the bundled candidate would be relative to the current directory.
  if (fs::path exeDir = executableDir(); !exeDir.empty()) {
    fs::path bundled = exeDir / ".." / "share" / "quordsp-hub";
    if (holdsPage(bundled)) return fs::weakly_canonical(bundled);
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  fs::path candidate = cwd;
  // Started in /a/b/c/d this tries /a/b/c/d, /a/b/c, /a/b and /a. The parent of the root is the
  // root itself, so a shorter path only repeats a test.
  for (int i = 0; i < 4; ++i) {
    if (holdsPage(candidate)) return candidate;
    candidate = candidate.parent_path();
  }
  return cwd;
}

}  // namespace

const fs::path& resources() {
  static const fs::path p = findResources();
  return p;
}

const fs::path& ui() {
  static const fs::path p = resources() / "ui";
  return p;
}

const fs::path& dev() {
  static const fs::path p = resources() / "dev";
  return p;
}

fs::path home() {
  // An empty HOME counts as unset.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace hub::Paths
