/*
 * Starts tools with posix_spawn, either waiting for their output or leaving them to run alone.
 * run() connects two pipes, starts the tool, closes its own write ends, drains both pipes through
 * drainBoth() and only then collects the exit status. spawnDetached() gives the tool a new session
 * and does not wait. Both build the argument list with argvOf() and pass on this process's
 * environment.
 */
#include "util/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>


extern char** environ;

namespace hub::process {
namespace {

// Both pipes are read together so that neither can fill up and stall the tool.
void drainBoth(int a, std::string& outA, int b, std::string& outB) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  std::string* sinks[2] = {&outA, &outB};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    // No timeout: the loop goes on until both pipes end, which also means until any process that
    // inherited a write end has closed it.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up must lead to a read as well, since data may still be waiting and only a read of
      // 0 marks the end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll ignores negative descriptors, so the finished pipe drops out while the other is
        // still read. The caller closes the real descriptor.
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buf, static_cast<size_t>(n));
      }
    }
  }
}

// The pointers refer to the caller's strings, so tool and args must outlive the result. The tool's
// path becomes argument 0, and a null pointer ends the list as the spawn call requires.
std::vector<char*> argvOf(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Ties the C object's clean-up to scope, so it is also released when run() throws.
struct Actions {
  posix_spawn_file_actions_t a;
  Actions() { posix_spawn_file_actions_init(&a); }
  ~Actions() { posix_spawn_file_actions_destroy(&a); }
};

struct Attributes {
  posix_spawnattr_t a;
  Attributes() { posix_spawnattr_init(&a); }
  ~Attributes() { posix_spawnattr_destroy(&a); }
};

}  // namespace

Result run(const std::string& tool, const std::vector<std::string>& args) {
  int out[2], err[2];
  // O_CLOEXEC keeps the original pipe ends out of the started tool; the copies made by dup2 below
  // do not carry the flag and stay open there.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), tool);
  if (::pipe2(err, O_CLOEXEC) != 0) {
    // Saved first, because close() may change errno.
    int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    throw std::system_error(e, std::generic_category(), tool);
  }
  Actions actions;
  posix_spawn_file_actions_adddup2(&actions.a, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions.a, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions.a, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto argv = argvOf(tool, args);
  pid_t pid = 0;
  // posix_spawn returns its error code rather than setting errno, and it does not search PATH.
  int rc = ::posix_spawn(&pid, tool.c_str(), &actions.a, nullptr, argv.data(), environ);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::system_error(rc, std::generic_category(), tool);
  }
  Result r;
  // Draining has to follow the closing of our write ends, or the pipes would never end, and come
  // before waitpid, or a tool blocked on a full pipe would never exit.
  drainBoth(out[0], r.out, err[0], r.err);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3, while a kill by signal 9 gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return r;
}

bool spawnDetached(const std::string& tool, const std::vector<std::string>& args) {
  Actions actions;
  posix_spawn_file_actions_addopen(&actions.a, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Inherited output would keep a reader of ours (a pipe, a terminal session) waiting for as
  // long as the detached tool runs.
  posix_spawn_file_actions_addopen(&actions.a, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions.a, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Attributes attr;
  // In a session of its own the tool has no controlling terminal, so Ctrl+C or a hang-up there is
  // not sent to it.
  posix_spawnattr_setflags(&attr.a, POSIX_SPAWN_SETSID);
  auto argv = argvOf(tool, args);
  pid_t pid = 0;
  // The result tells only whether the start worked; the tool's exit status is not collected.
  return ::posix_spawn(&pid, tool.c_str(), &actions.a, &attr.a, argv.data(), environ) == 0;
}

}  // namespace hub::process
