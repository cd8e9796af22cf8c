#include "state/Store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/Platform.h"
#include "state/Paths.h"
#include "util/Files.h"
#include "util/Info.h"
#include "util/Text.h"

namespace hub::Store {
namespace fs = std::filesystem;

namespace {

fs::path dataHome() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) return x;
  return Paths::home() / ".local" / "share";
}

fs::path settingsFile() {
  return dir() / "settings.json";
}

// Two Hubs (the app and the command line) may change the same files: every read-change-write
// holds the file's lock, and so does every sweep of a killed writer's temporaries.
fs::path lockFileOf(const fs::path& file) {
  fs::path lock = file;
  lock += ".lock";
  return lock;
}

const fs::path& tokenFile() {
  static const fs::path p = dir() / "session";
  return p;
}

bool useKeychain() {
  static const bool v = json::optBool(Info::dictionary(), "QuorUseKeychain").value_or(false);
  return v;
}

constexpr const char* keychainLabel = "QuorDSP Hub";

platform::Keychain* keychain() {
  return platform::services().keychain;
}

// The token is text: bytes that are not UTF-8 are no token at all.
std::optional<std::string> readTokenFile() {
  auto bytes = files::read(tokenFile());
  if (!bytes || !text::isUtf8(*bytes)) return std::nullopt;
  return bytes;
}

void removeTokenFile() {
  std::error_code ec;
  fs::remove(tokenFile(), ec);
}

// The file is created with 0600 from its first byte on, never widened afterwards.
void writeTokenFile(const std::string& token) {
  files::FileLock lock(lockFileOf(tokenFile()));
  files::sweepTemporaries(tokenFile());
  files::writeAtomically(tokenFile(), token, fs::perms::owner_read | fs::perms::owner_write);
}

void setKeychainToken(const std::optional<std::string>& token) {
  platform::Keychain* k = keychain();
  if (!k) return;
  k->remove();
  if (token) k->add(*token, keychainLabel);
}

std::optional<std::string> loadToken() {
  if (!useKeychain()) return readTokenFile();
  if (platform::Keychain* k = keychain()) {
    if (auto t = k->find()) return t;
  }
  // A token left in the file by an earlier build moves into the keychain. The file goes only
  // once the keychain really holds the token, so an unavailable keychain loses no session.
  auto fromFile = readTokenFile();
  if (!fromFile) return std::nullopt;
  setKeychainToken(fromFile);
  if (platform::Keychain* k = keychain(); k && k->find() == fromFile) removeTokenFile();
  return fromFile;
}

struct TokenCache {
  std::mutex mutex;
  bool loaded = false;
  std::optional<std::string> value;
};

TokenCache& cache() {
  static TokenCache c;
  return c;
}

}  // namespace

const fs::path& dir() {
  static const fs::path d = [] {
    fs::path p = dataHome() / "QuorDSP Hub";
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // It holds the session and the mock's password hashes: owner only, whatever the umask,
    // and also when an older Hub made it wider. Someone else's folder is not ours to change.
    ::mkdir(p.c_str(), 0700);
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700)
      ::fchmod(fd, 0700);
    if (fd >= 0) ::close(fd);
    return p;
  }();
  return d;
}

Json settings() {
  Json result = {{"formats", {{"au", true}, {"vst3", true}}}};
  auto bytes = files::read(settingsFile());
  if (!bytes) return result;
  auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_object()) return result;
  for (auto& [key, value] : parsed->items()) result[key] = value;
  return result;
}

Json setSettings(const Json& patch) {
  files::FileLock lock(lockFileOf(settingsFile()));
  files::sweepTemporaries(settingsFile());
  Json current = settings();
  if (patch.is_object())
    for (auto& [key, value] : patch.items()) current[key] = value;
  try {
    files::writeAtomically(settingsFile(), json::writePretty(current));
  } catch (const Json::exception&) {
    // Text that is not UTF-8 cannot be written; the reply still shows the merge.
  }
  return current;
}

std::optional<std::string> token() {
  TokenCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.loaded) {
    c.value = loadToken();
    c.loaded = true;
  }
  return c.value;
}

void setToken(const std::optional<std::string>& token) {
  TokenCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.value = token;
  c.loaded = true;
  if (useKeychain()) {
    setKeychainToken(token);
    // A file kept by a migration that could not finish would bring the old session back.
    removeTokenFile();
  } else if (token) {
    writeTokenFile(*token);
  } else {
    removeTokenFile();
  }
}

void sweepLeftovers() {
  for (const fs::path& file : {settingsFile(), tokenFile()}) {
    files::FileLock lock(lockFileOf(file));
    files::sweepTemporaries(file);
  }
}

std::optional<Json> read(const std::string& name) {
  auto bytes = files::read(dir() / name);
  if (!bytes) return std::nullopt;
  auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace hub::Store
