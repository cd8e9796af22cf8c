#pragma once
// Runs the real quorhub executable of this build, feeding standard input and collecting both
// output streams.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/DevServer.h"
#include "support/TestEnv.h"
#include "util/Json.h"

namespace hub::test {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;

  /// Each non-empty line of text parsed as JSON (null for a line that is not JSON).
  static std::vector<Json> jsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) lines.push_back(json::parse(text.substr(start, end - start)).value_or(Json()));
      start = end + 1;
    }
    return lines;
  }
  std::vector<Json> replies() const { return jsonLines(out); }
};

using Bytes = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>;
using Process = std::unique_ptr<GSubprocess, void (*)(gpointer)>;

inline std::string bytesText(GBytes* raw) {
  Bytes bytes(raw, g_bytes_unref);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return data ? std::string(data, size) : std::string();
}

/// A run that outlasts `limit` is stopped and reported in `err`, so a hang fails its test
/// instead of holding the suite until ctest's time-out.
inline Outcome quorhub(const std::vector<std::string>& args, const std::string& input = "",
                       std::chrono::seconds limit = std::chrono::seconds(120)) {
  const std::string exe = (binDir() / "quorhub").string();
  std::vector<const char*> argv{exe.c_str()};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  Outcome run;
  GError* error = nullptr;
  Process process(
      g_subprocess_newv(argv.data(),
                        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                         G_SUBPROCESS_FLAGS_STDERR_PIPE),
                        &error),
      g_object_unref);
  if (!process) {
    run.err = error ? error->message : "spawn failed";
    g_clear_error(&error);
    return run;
  }
  Bytes in(g_bytes_new(input.data(), input.size()), g_bytes_unref);
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  std::unique_ptr<GCancellable, void (*)(gpointer)> cancel(g_cancellable_new(), g_object_unref);
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  // Cancelling also gives up on the output pipes, which a leftover child may still hold open.
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (ended.wait_for(lock, limit, [&] { return finished; })) return;
    g_cancellable_cancel(cancel.get());
    g_subprocess_force_exit(process.get());
  });
  const bool done = g_subprocess_communicate(process.get(), in.get(), cancel.get(), &out, &err, &error);
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  ended.notify_one();
  watchdog.join();
  run.out = bytesText(out);
  run.err = bytesText(err);
  if (done && g_subprocess_get_if_exited(process.get()))
    run.status = g_subprocess_get_exit_status(process.get());
  if (error) run.err += error->message;
  if (g_cancellable_is_cancelled(cancel.get()))
    run.err += "\nquorhub was stopped after " + std::to_string(limit.count()) + " s";
  g_clear_error(&error);
  return run;
}

}  // namespace hub::test
