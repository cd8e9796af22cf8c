#pragma once
/// Runs a program to its end and collects what it printed (for black-box checks).

#include <glib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hub::test {

struct Run {
  bool started = false;
  int exitStatus = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

inline Run spawn(std::vector<std::string> argv, const std::filesystem::path& cwd = {}) {
  std::vector<gchar*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  Run r;
  r.started = g_spawn_sync(cwd.empty() ? nullptr : cwd.c_str(), args.data(), nullptr, G_SPAWN_DEFAULT,
                           nullptr, nullptr, &out, &err, &status, nullptr) != FALSE;
  r.out = out ? out : "";
  r.err = err ? err : "";
  g_free(out);
  g_free(err);
  if (r.started && WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
  return r;
}

}  // namespace hub::test
