#include <glib/gstdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/linux/GLibHandles.h"
#include "platform/linux/Linux.h"

namespace hub::platform::linux_ {
namespace fs = std::filesystem;

namespace {

constexpr const char* group = "Desktop Entry";

fs::path configHome() {
  // A relative XDG_CONFIG_HOME is invalid and must be ignored.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute()) return x;
  return fs::path(g_get_home_dir()) / ".config";
}

// One argument of an Exec line: characters the desktop entry format reserves need double
// quotes, with ", `, $ and \ escaped inside them; % always doubles (it starts field codes).
std::string execArgument(const std::string& arg) {
  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = arg.empty() || arg.find_first_of(reserved) != std::string::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

[[noreturn]] void fail(const std::string& what, int err) {
  throw std::runtime_error(what + ": " + std::strerror(err));
}

}  // namespace

AutostartLoginItem::AutostartLoginItem(std::string exec) : exec_(std::move(exec)) {}

fs::path AutostartLoginItem::file() {
  return configHome() / "autostart" / "quordsp-hub.desktop";
}

std::string AutostartLoginItem::entry() const {
  GKeyFilePtr keys(g_key_file_new());
  g_key_file_set_string(keys.get(), group, "Type", "Application");
  g_key_file_set_string(keys.get(), group, "Name", "QuorDSP Hub");
  // set_string adds the string escapes (\\ for \) on top of the Exec quoting, as the format wants.
  g_key_file_set_string(keys.get(), group, "Exec", (execArgument(exec_) + " --background").c_str());
  g_key_file_set_boolean(keys.get(), group, "Terminal", FALSE);
  g_key_file_set_boolean(keys.get(), group, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  GCharPtr data(g_key_file_to_data(keys.get(), &length, nullptr));
  return std::string(data.get(), length);
}

bool AutostartLoginItem::enabled() {
  GKeyFilePtr keys(g_key_file_new());
  GErrorSlot error;
  // A missing or unparsable entry is one the session does not start.
  if (!g_key_file_load_from_file(keys.get(), file().c_str(), G_KEY_FILE_NONE, error.out())) return false;
  if (!g_key_file_has_group(keys.get(), group)) return false;
  auto flag = [&](const char* key, bool def) {
    GErrorSlot e;
    gboolean v = g_key_file_get_boolean(keys.get(), group, key, e.out());
    return e ? def : v != FALSE;
  };
  return !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
}

void AutostartLoginItem::enable() {
  fs::path target = file();
  if (g_mkdir_with_parents(target.parent_path().c_str(), 0755) != 0)
    fail("Cannot create " + target.parent_path().string(), errno);
  std::string text = entry();
  GErrorSlot error;
  // Atomic: the session never sees half an entry, and a crash leaves the old state.
  if (!g_file_set_contents_full(target.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, error.out()))
    throw std::runtime_error(error.message());
}

void AutostartLoginItem::disable() {
  fs::path target = file();
  if (::g_unlink(target.c_str()) != 0 && errno != ENOENT) fail("Cannot remove " + target.string(), errno);
}

}  // namespace hub::platform::linux_
