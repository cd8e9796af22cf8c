#pragma once
/// The developer server of this build started as a process, and the way test processes are
/// started and read until they say they are ready.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace hub::test
