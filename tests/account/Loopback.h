#pragma once
/// Real HTTP on 127.0.0.1 for the account tests: a server of the test's own for replies the
/// developer server never gives, and the developer server itself, started as a process.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "account/HubError.h"
#include "support/LoopbackServer.h"

namespace hub::test {

/// quor-devserver from this build, with its data folder in `data`; stopped on destruction.
class DevServerProcess {
 public:
  explicit DevServerProcess(const std::filesystem::path& data, std::vector<std::string> extraArgs = {});
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  const std::string& origin() const { return origin_; }

 private:
  pid_t pid_ = -1;
  std::string origin_;
};

/// Starts args[0] with args, its standard output piped, and reads it until `until` appears,
/// the output ends or a minute passes without output. With ownGroup it leads a process group
/// of its own, which kill(-pid, …) ends with everything it started. Throws std::runtime_error
/// when it cannot start.
struct Started {
  pid_t pid = -1;
  std::string text;
};
Started startReading(const std::vector<std::string>& args, const std::string& until, bool ownGroup = false);

/// A loopback port that nothing listens on.
int closedPort();

/// The HubError that fn throws; a failure of the test when it throws none.
template <class Fn>
HubError hubError(Fn&& fn) {
  try {
    fn();
  } catch (const HubError& e) {
    return e;
  }
  ADD_FAILURE() << "expected a HubError";
  return HubError("", "");
}

}  // namespace hub::test
