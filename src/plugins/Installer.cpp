#include "plugins/Installer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include "account/HubError.h"
#include "platform/Platform.h"
#include "plugins/Archive.h"
#include "plugins/Download.h"
#include "plugins/Scan.h"
#include "plugins/Signature.h"
#include "util/Config.h"
#include "util/Curl.h"
#include "util/Files.h"
#include "util/Process.h"
#include "util/Stop.h"
#include "util/Text.h"

namespace hub::Installer {
namespace fs = std::filesystem;

namespace {

constexpr const char* stagePrefix = ".quor-new-";
constexpr const char* asidePrefix = ".quor-old-";
constexpr const char* workPrefix = "quor-hub-";

bool localMode() {
  return Config::api() == "local";
}

// Checked only before a bundle is put in place, never during, so a stop keeps the old copy.
void stopIfAsked() {
  if (stop::requested()) throw HubError("Install cancelled", "cancelled");
}

// Percentages reach the caller rounded half away from zero, capped at 100, each only once.
class Percent {
 public:
  explicit Percent(const Progress& progress) : progress_(progress) {}
  void report(double x) {
    long p = std::min(100L, std::lround(x));
    if (p == last_) return;
    last_ = p;
    if (progress_) progress_(static_cast<int>(p));
  }

 private:
  const Progress& progress_;
  long last_ = -1;
};

class FolderLock {
 public:
  // Installs running at the same time share the format folder; one at a time puts its bundle
  // there, so a sweep never takes a copy another install is still making. The kernel drops
  // the lock of a killed process.
  explicit FolderLock(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Can’t open " + folder.string());
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd_);
      throw std::system_error(err, std::generic_category(), "Can’t lock " + folder.string());
    }
  }
  ~FolderLock() { ::close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// Removes what an interrupted earlier install left beside the bundles. Called with the
// folder locked, so everything with these names belongs to an install that has ended.
void sweepLeftovers(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(stagePrefix, 0) == 0 || name.rfind(asidePrefix, 0) == 0) {
      std::error_code rm;
      fs::remove_all(it->path(), rm);
    }
  }
}

// A bundle goes out of sight in one rename before it is deleted, so a removal cut short
// leaves a hidden leftover for the next sweep rather than half a plug-in.
void removeBundle(const fs::path& bundle, const fs::path& folder) {
  std::error_code ec;
  const fs::path aside = folder / (asidePrefix + files::uuid());
  fs::rename(bundle, aside, ec);
  fs::remove_all(ec ? bundle : aside, ec);
}

// Puts staged at target in one step: an exchange when target exists, a rename otherwise.
void putInPlace(const fs::path& staged, const fs::path& target) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    std::error_code ec;
    fs::remove_all(staged, ec);  // now the old copy
    return;
  }
  if (errno != ENOENT) {
    // File systems without exchange: move the old copy aside first; the gap is one rename.
    fs::path aside = target.parent_path() / (asidePrefix + files::uuid());
    std::error_code ec;
    fs::rename(target, aside, ec);
    try {
      fs::rename(staged, target);
    } catch (...) {
      if (!ec) fs::rename(aside, target, ec);
      throw;
    }
    fs::remove_all(aside, ec);
    return;
  }
  fs::rename(staged, target);
}

void place(const fs::path& bundle, const fs::path& folder, const std::vector<Scan::Bundle>& oldCopies) {
  fs::create_directories(folder);
  FolderLock lock(folder);
  sweepLeftovers(folder);
  const fs::path target = folder / bundle.filename();
  const fs::path staged = folder / (stagePrefix + files::uuid());
  try {
    fs::copy(bundle, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    putInPlace(staged, target);
  } catch (...) {
    std::error_code ec;
    fs::remove_all(staged, ec);
    throw;
  }
  for (const auto& old : oldCopies)
    if (old.file != target) removeBundle(old.file, folder);
}

// A bundle is a folder of its own. What is not, or a link in its place, is no plug-in.
bool isBundleFolder(const fs::path& bundle) {
  std::error_code ec;
  return fs::symlink_status(bundle, ec).type() == fs::file_type::directory;
}

// Links inside a bundle may point only at what the bundle itself holds: the working folder
// around it is gone once the bundle is in place. The target is resolved for real as well, so
// a chain of links cannot lead out where each one alone seems to stay.
void checkLinksStayInside(const fs::path& bundle) {
  std::error_code ec;
  const fs::path root = fs::canonical(bundle, ec);
  if (ec) throw HubError("unpack: " + ec.message(), "error");
  auto inside = [&](const fs::path& p) {
    auto rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
  };
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkEc;
    if (!it->is_symlink(linkEc)) continue;
    const fs::path link = it->path();
    const fs::path target = fs::read_symlink(link, linkEc);
    bool stays =
        !linkEc && !target.has_root_path() && inside((link.parent_path() / target).lexically_normal());
    if (stays) {
      const fs::path resolved = fs::weakly_canonical(link, linkEc);
      stays = !linkEc && inside(resolved);
    }
    if (!stays)
      throw HubError("unpack: refusing a link that leaves the bundle: " +
                         link.lexically_relative(root.parent_path()).string(),
                     "error");
  }
  if (ec) throw HubError("unpack: " + ec.message(), "error");
}

// Only a bundle folder counts: a signed package file named like a bundle is no plug-in.
bool signedBundle(const fs::path& bundle) {
  try {
    Signature::verifyBundle(bundle, Config::signingKey());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string bundleIdOf(const Json& product) {
  return json::optString(product, "bundleId").value_or("com.quillotter." + json::string(product, "id"));
}

void install(const Json& product, const Json& choice, const Progress& progress) {
  const Json offered = json::object(product, "formats");
  const std::string bundleId = bundleIdOf(product);
  const std::string name = json::string(product, "name", "plugin");

  std::vector<std::string> chosen;
  for (const auto& f : Scan::formats()) {
    if (!offered.contains(f.id)) continue;
    bool installed = false;
    for (const auto& b : Scan::bundles(f.id)) installed = installed || b.id == bundleId;
    if (json::optBool(choice, f.id).value_or(false) || installed) chosen.emplace_back(f.id);
  }
  if (chosen.empty()) throw HubError("Pick AU or VST3 first", "error");

  std::int64_t total = 0;
  for (const auto& fmt : chosen) {
    const std::int64_t size = std::max<std::int64_t>(1, json::int64(offered[fmt], "size", 1));
    // Sizes come from the catalogue; a sum past the range saturates rather than wraps.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    total = size > most - total ? most : total + size;
  }

  stopIfAsked();
  Percent percent(progress);
  percent.report(0);

  // A working folder whose install was killed would otherwise stay for good, bombs and all.
  sweepLeftovers();
  files::WorkFolder work(workPrefix);
  std::vector<Scan::Bundle> oldCopies;
  for (const auto& fmt : chosen)
    for (auto& b : Scan::bundles(fmt))
      if (b.id == bundleId) oldCopies.push_back(std::move(b));

  std::int64_t received = 0;
  for (const auto& fmt : chosen) {
    const Json& entry = offered[fmt];
    const std::string shownFormat = text::upper(fmt);
    auto url = json::optString(entry, "url");
    auto parsed = url ? curl::parse(*url) : std::nullopt;
    if (!parsed) throw HubError("No download for " + name, "error");

    const fs::path archive = work.path() / (fmt + ".zip");
    std::string digest;
    try {
      digest = Download::fetch(*url, archive, [&](std::int64_t n) {
        received += n;
        percent.report(90.0 * static_cast<double>(received) / static_cast<double>(total));
      });
    } catch (const HubError&) {
      stopIfAsked();
      throw;
    }

    std::string expected = json::string(entry, "sha256");
    if (!expected.empty() && expected != digest)
      throw HubError(name + " " + shownFormat + " download is damaged. Try again.", "sha256");

    const fs::path unpacked = work.path() / fmt;
    Archive::unpack(archive, unpacked);
    auto bundle = findBundle(unpacked, Scan::ext(fmt));
    if (!bundle || !isBundleFolder(*bundle))
      throw HubError("No " + shownFormat + " plugin inside the download", "error");
    checkLinksStayInside(*bundle);

    // Only the developer's own files go unchecked; a server cannot opt out by naming a file.
    const bool trustedLocal = parsed->scheme == "file" && localMode();
    if (!trustedLocal && !signedBundle(*bundle))
      throw HubError(name + " " + shownFormat +
                         " isn’t signed by QuorDSP, so it wasn’t installed. Write to " + Config::support() +
                         ".",
                     "signature");

    std::vector<Scan::Bundle> mine;
    for (const auto& b : oldCopies)
      if (b.fmt == fmt) mine.push_back(b);
    stopIfAsked();
    place(*bundle, Scan::dir(fmt), mine);
  }

  percent.report(96);
  percent.report(100);
}

void sweepLeftovers() {
  files::sweepWorkFolders(workPrefix);
}

int uninstall(const std::string& productId, const std::optional<std::string>& bundleId) {
  const std::string id = bundleId.value_or(bundleIdOf(Json{{"id", productId}}));
  std::vector<fs::path> found;
  for (const auto& f : Scan::formats())
    for (const auto& b : Scan::bundles(f.id))
      if (b.id == id) found.push_back(b.file);
  platform::Trash* trash = platform::services().trash;
  if (!trash && !found.empty()) throw std::runtime_error("There is no Trash on this system");
  for (const auto& file : found) trash->trash(file);
  return static_cast<int>(found.size());
}

std::optional<fs::path> findBundle(const fs::path& folder, const std::string& ext) {
  const std::string suffix = "." + ext;
  auto endsWith = [&](const std::string& s) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (endsWith(name)) return folder / name;
    if (name.rfind("__MACOSX", 0) == 0) continue;
    std::error_code dirEc;
    if (!it->is_directory(dirEc) || it->is_symlink(dirEc)) continue;
    std::error_code inner;
    for (fs::directory_iterator in(it->path(), inner), e2; !inner && in != e2; in.increment(inner)) {
      const std::string innerName = in->path().filename().string();
      if (endsWith(innerName)) return it->path() / innerName;
    }
  }
  return std::nullopt;
}

std::string run(const std::string& tool, const std::vector<std::string>& args) {
  process::Result r = process::run(tool, args);
  if (r.status == 0) return text::isUtf8(r.out) ? r.out : "";
  std::string message = text::isUtf8(r.err) ? text::trimmed(r.err) : "";
  throw HubError(fs::path(tool).filename().string() + ": " + message, "error");
}

}  // namespace hub::Installer
