#pragma once
/// Replaces the running Hub with a newer release: downloads the package an update record
/// names, checks its SHA-256 and the maker's signature, installs it as administrator through
/// the install helper (which checks the package again itself), then restarts the Hub.
///
/// The Hub package is a gzip-compressed tar of the install tree (bin/, share/, libexec/ …)
/// signed as a package (plugins/Signature.h). The helper installs it into the Hub's prefix.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "util/Json.h"

namespace hub::SelfUpdate {

using Progress = std::function<void(const std::string& phase, int percent)>;

/// Turns byte counts into download percentages: truncating, at most 99, each only once.
class Counter {
 public:
  Counter(std::int64_t total, Progress progress) : total_(total < 1 ? 1 : total), progress_(std::move(progress)) {}
  void add(std::int64_t bytes);

 private:
  std::int64_t total_;
  Progress progress_;
  std::int64_t done_ = 0;
  int shown_ = -1;
};

/// The whole update. Blocks (download, check, install): run off the main thread. Reports
/// ("download", 0…99) and ("install", 100); on success the restart is scheduled.
void run(const Json& record, const Progress& progress);

/// https, and a host that is the maker's domain or one of its sub-domains.
bool allowed(const std::string& url);
/// The package carries the maker's signature.
bool verified(const std::filesystem::path& package);
/// Runs the install helper as administrator (QUOR_ELEVATE; the helper itself when empty).
void install(const std::filesystem::path& package, const std::string& version);
/// Starts a shell that waits for this process to end and then starts the installed Hub, and
/// ends this process half a second later.
void relaunch();

/// The installed Hub executable: <prefix>/bin/quordsp-hub.
std::filesystem::path app();
/// The install helper beside this executable (or in <prefix>/libexec/quordsp-hub).
std::filesystem::path helper();

}  // namespace hub::SelfUpdate
