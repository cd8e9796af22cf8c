#pragma once
// Runs the real quorhub executable on a pseudo-terminal, as a person at a terminal would, and
// replays what it wrote on a small screen model.

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TestEnv.h"

namespace hub::test {

struct TerminalRun {
  int status = -1;
  std::string raw;                 ///< every byte written to the terminal
  bool echoesControlKeys = false;  ///< the terminal's ECHOCTL once quorhub had ended
};

/// quorhub with args, its three standard streams on a new terminal of columns × lines.
inline TerminalRun onTerminal(const std::vector<std::string>& args, int columns = 100, int lines = 24) {
  TerminalRun run;
  const std::string exe = (binDir() / "quorhub").string();
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(lines);
  size.ws_col = static_cast<unsigned short>(columns);
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
    ::close(master);
    ::close(slave);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 120000) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child and its terminal are gone
    run.raw.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  termios after{};
  run.echoesControlKeys = ::tcgetattr(master, &after) == 0 && (after.c_lflag & ECHOCTL) != 0;
  ::close(master);
  return run;
}

/// The lines left on a screen after `raw` was written to it: text, newlines, carriage
/// returns, cursor up (ESC [ n A), erase line (ESC [ 2 K) and erase below (ESC [ J); other
/// sequences change nothing that is read here. The cursor cannot climb above the top of a
/// screen `height` lines high: what scrolled off stays as it was.
inline std::vector<std::string> screenOf(const std::string& raw, std::size_t height = 1000) {
  std::vector<std::string> lines{""};
  std::size_t row = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < raw.size() && !(raw[end] >= '@' && raw[end] <= '~')) ++end;
      if (end >= raw.size()) break;
      const std::string params = raw.substr(i + 2, end - i - 2);
      if (raw[end] == 'A') {
        const std::size_t up = params.empty() ? 1 : std::stoul(params);
        const std::size_t top = lines.size() > height ? lines.size() - height : 0;
        row = up > row - top ? top : row - up;
      } else if (raw[end] == 'K') {
        lines[row].clear();
      } else if (raw[end] == 'J') {
        lines.resize(row + 1);
        lines[row].clear();
      }
      i = end;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
    } else if (c == '\r') {
      // Rows are always erased before they are written again.
    } else {
      lines[row] += c;
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace hub::test
