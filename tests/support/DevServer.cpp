/*
 * Starts a program with its standard output on a pipe and reads until a given text appears, then
 * hands back the pid and what was read. It does not wait for the program, so the caller has to end
 * and reap it. The server class does so in its destructor, after taking the server's address from
 * the first line.
 */
#include "support/DevServer.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/TestEnv.h"

extern char** environ;

namespace hub::test {

Started startReading(const std::vector<std::string>& args, const std::string& until, bool ownGroup) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, so a caller can signal the child
    // and its descendants together.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  Started started;
  int rc = posix_spawn(&started.pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + args.front());
  }
  pollfd p{out[0], POLLIN, 0};
  // The 60 seconds apply to each wait, not to the whole loop. A timeout or an early end of output
  // also leaves it, so callers have to check the text.
  while (started.text.find(until) == std::string::npos && ::poll(&p, 1, 60000) > 0) {
    char buf[512];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    started.text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  return started;
}

DevServerProcess::DevServerProcess(const std::filesystem::path& data, std::vector<std::string> extraArgs) {
  // Port 0 lets the system pick a free port, so servers can run side by side.
  std::vector<std::string> args = {(binDir() / "quor-devserver").string(), "--port", "0", "--data",
                                   data.string()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // The first line names the address; nothing else is read.
  Started started = startReading(args, "\n");
  pid_ = started.pid;
  const std::string& line = started.text;
  const std::string prefix = "listening on ";
  if (!line.starts_with(prefix) || line.find('\n') == std::string::npos) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("quor-devserver did not start: " + line);
  }
  origin_ = line.substr(prefix.size(), line.find('\n') - prefix.size());
}

DevServerProcess::~DevServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace hub::test
