/*
 * Carries an update record through to a restarted Hub. run() checks the record, downloads the
 * package into a work folder, compares its digest, checks its signature, and then calls install()
 * and relaunch() in that order. Each step throws to stop the ones after it, so nothing is
 * installed before both checks pass and nothing restarts unless the helper succeeded. The second
 * argument of each HubError thrown here is a short code that tells the cases apart, with
 * "cancelled" for a stop by the user.
 */
#include "update/SelfUpdate.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "account/HubError.h"
#include "platform/Platform.h"
#include "plugins/Download.h"
#include "plugins/Signature.h"
#include "util/Config.h"
#include "util/Curl.h"
#include "util/Files.h"
#include "util/Process.h"
#include "util/Stop.h"
#include "util/Text.h"

namespace hub::SelfUpdate {
namespace fs = std::filesystem;

namespace {

fs::path executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// pkexec's answer when the user dismissed the authentication dialog.
constexpr int dismissed = 126;

}  // namespace

void Counter::add(std::int64_t bytes) {
  done_ += bytes;
  // With a total of 1000, 15 bytes give 1 and 1000 bytes give 99, since 100 is left to the install
  // phase. The constructor keeps total_ at 1 or more, so the division is defined.
  int p = static_cast<int>(std::min<std::int64_t>(99, done_ * 100 / total_));
  if (p == shown_) return;
  shown_ = p;
  if (progress_) progress_("download", p);
}

bool allowed(const std::string& url) {
  // The text itself: the parser lower-cases the scheme, and "HTTPS:" is not the scheme asked for.
  if (!url.starts_with("https:")) return false;
  auto u = curl::parse(url);
  if (!u || u->scheme != "https" || u->host.empty()) return false;
  const std::string host = text::lower(u->host);
  // Without a domain every host ending in a dot would pass the sub-domain test.
  const std::string domain = text::lower(Config::domain());
  if (domain.empty()) return false;
  if (host == domain) return true;
  // For the domain example.org, hub.example.org passes, while notexample.org has the right ending
  // but no dot before it. The length test comes first because the subtractions below are unsigned
  // and would wrap for a shorter host.
  return host.size() > domain.size() + 1 &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

bool verified(const fs::path& package) {
  return Signature::verified(package, Config::signingKey());
}

fs::path app() {
  return fs::path(Config::appPrefix()) / "bin" / "quordsp-hub";
}

fs::path helper() {
  const fs::path dir = executableDir();
  for (const fs::path& p :
       {dir / "quordsp-hub-install", dir / ".." / "libexec" / "quordsp-hub" / "quordsp-hub-install"}) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p.lexically_normal();
  }
  return fs::path(Config::appPrefix()) / "libexec" / "quordsp-hub" / "quordsp-hub-install";
}

void install(const fs::path& package, const std::string& version) {
  const std::string helperPath = helper().string();
  const bool elevated = !Config::elevate().empty();
  std::vector<std::string> args;
  // Elevated, the tool is the elevating program and the helper's path is its first argument;
  // otherwise the helper is the tool itself and gets only the options.
  if (elevated) args.push_back(helperPath);
  for (const std::string& a : {std::string("--package"), package.string(), std::string("--version"), version})
    args.push_back(a);
  const std::string& tool = elevated ? Config::elevate() : helperPath;
  process::Result r;
  try {
    r = process::run(tool, args);
  } catch (const std::system_error& e) {
    throw HubError("macOS didn’t install the update: " + std::string(e.what()), "install");
  }
  if (r.status == 0) return;
  // Without elevation no dialog was shown, so the same status is then reported as a failed
  // install.
  if (r.status == dismissed && elevated) throw HubError("Update cancelled", "cancelled");
  std::string reason = text::isUtf8(r.err) ? text::trimmed(r.err) : "";
  throw HubError(
      "macOS didn’t install the update: " + (reason.empty() ? std::string("unknown error") : reason),
      "install");
}

void relaunch() {
  std::error_code ec;
  fs::path target = fs::exists(app(), ec) ? app() : fs::read_symlink("/proc/self/exe", ec);
  // The target arrives as $0 rather than inside the script text, so its path needs no quoting.
  // Signal 0 only tests whether the process still exists.
  const std::string line = "while /bin/kill -0 " + std::to_string(::getpid()) +
                           " 2>/dev/null; do /bin/sleep 0.2; done; exec \"$0\"";
  process::spawnDetached("/bin/sh", {"-c", line, target.string()});
  platform::Services& s = platform::services();
  if (s.queue && s.application) {
    platform::Application* application = s.application;
    s.queue->after(0.5, [application] { application->terminate(); });
  }
}

void run(const Json& record, const Progress& progress) {
  const Json pkg = json::object(record, "pkg");
  auto url = json::optString(pkg, "url");
  auto sha = json::optString(pkg, "sha256");
  if (!json::find(record, "pkg") || !json::find(record, "pkg")->is_object() || !url || !allowed(*url) ||
      !sha || sha->empty())
    throw HubError(
        "This update can’t be installed from the Hub. Get it at " + Config::domain() + "/download.",
        "no-pkg");
  const std::string version = json::string(record, "version");
  // A record without a size counts as 1 byte, so the first data received shows 99 at once.
  const std::int64_t total = std::max<std::int64_t>(1, json::int64(pkg, "size", 1));

  files::WorkFolder work("quor-hub-update-");
  const fs::path file = work.path() / "QuorDSP-Hub.pkg";
  if (progress) progress("download", 0);
  Counter counter(total, progress);
  auto stopIfAsked = [] {
    if (stop::requested()) throw HubError("Update cancelled", "cancelled");
  };
  std::string digest;
  try {
    digest = Download::fetch(*url, file, [&](std::int64_t n) { counter.add(n); });
  } catch (const HubError&) {
    // A download that failed while a stop was requested is reported as cancelled; any other
    // failure passes on unchanged.
    stopIfAsked();
    throw;
  }
  // Lower-casing both sides lets the record write its hex digits in either case.
  if (text::lower(digest) != text::lower(*sha)) throw HubError("The update download is damaged. Try again.", "sha256");
  if (!verified(file))
    throw HubError("The update isn’t signed by QuorDSP, so it wasn’t installed. Write to " + Config::support() + ".",
                   "signature");
  // Past this point the installed Hub is being replaced; a stop no longer applies.
  stopIfAsked();
  if (progress) progress("install", 100);
  install(file, version);
  relaunch();
}

}  // namespace hub::SelfUpdate
