#pragma once
/// Starts a tool by absolute path with an argument list (never through a shell) and waits.

#include <string>
#include <vector>

namespace hub::process {

struct Result {
  int status = -1;  ///< exit status, or 128 + signal number when killed
  std::string out;
  std::string err;
};

/// Runs tool with args, standard input from /dev/null, both outputs captured. Throws
/// std::system_error when the tool cannot be started.
Result run(const std::string& tool, const std::vector<std::string>& args);

/// Starts tool with args detached from this process (its own session, standard input and
/// output on /dev/null), so it outlives it. Returns false when it cannot be started.
bool spawnDetached(const std::string& tool, const std::vector<std::string>& args);

}  // namespace hub::process
