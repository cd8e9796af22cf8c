#pragma once
/// The one channel between the page and native code. A request {"fn", "args"} is answered
/// with exactly one reply object ({"ok": true, "data"} or {"ok": false, "error", "code"});
/// events reach the page as the script "window.__hubEmit && window.__hubEmit(J.n, J.d)".
///
/// Threads: `receive` and the callback slots run on the main thread; commands that wait for
/// the network or the disk run their work on their own threads and reply on the main thread.
/// `emit` may be called from any thread; events are delivered in call order.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Platform.h"
#include "util/Json.h"

namespace hub {

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  using Reply = std::function<void(Json reply)>;

  /// Schedules the "stale" event every 21600 seconds on the main queue.
  static std::shared_ptr<Bridge> create();

  /// The request body of a message posted as JSON text: its value, or null (a bad call) when
  /// the text is not JSON or nests deeper than outside JSON may.
  static Json bodyOf(const std::string& text);

  struct Request {
    std::string fn;
    Json args;  ///< always an array
  };
  /// The command name and argument list of a body, or nullopt for a malformed request.
  static std::optional<Request> request(const Json& body);

  /// Handles one posted message body; `reply` is called exactly once, on the main thread
  /// (synchronously for malformed requests and "lens").
  void receive(const Json& body, Reply reply);

  /// Sends an event to the page; dropped silently when there is no web view or the data
  /// cannot be written as JSON.
  void emit(const std::string& name, Json data);

  /// The script text that delivers an event; throws when data is not valid JSON text.
  static std::string eventScript(const std::string& name, const Json& data);

  /// The library record {"me", "plugins"[, "bundle"]}, or nullopt when signed out.
  /// Blocks (server calls, the feed, the scan): run off the main thread.
  static std::optional<Json> library();
  /// The website feed (product id → entry) with its one-hour cache; never throws. Thread-safe.
  static Json products();
  /// The pure assembly step of library() from fetched parts.
  static Json assembleLibrary(const Json& me, const Json& catalogue, const Json& feed, const Json& installed);
  /// Removes what killed Hubs left behind: working folders and temporary files whose owner
  /// is gone. Blocks on the disk (a working folder may be large).
  static void sweepLeftovers();
  /// Waits until the threads of work off the main thread have ended, for a process that is
  /// about to leave once every reply is in: such a thread still ends its own work (its
  /// captures, its TLS libraries' cleanup) after its reply, and the process's exit would tear
  /// that down under it.
  static void finishWork();
  /// For tests: forget the feed cache.
  static void resetSiteCacheForTesting();

  /// The main web view, held weakly.
  std::weak_ptr<platform::WebViewSink> web;

  // Callback slots, filled by the shell before the page loads. An empty slot makes its
  // command a no-op (null, or false for "veil" and "lens").
  std::function<void(const std::string&)> onWindow;
  std::function<void(const Json&)> onStatus;
  std::function<void(const std::string&, const std::string&, double)> onSplash;
  std::function<void()> onReady;
  std::function<void(const Json&)> onSettings;
  /// Asynchronous: calls `done` with the answer on the main thread.
  std::function<void(const std::string&, std::function<void(bool)> done)> onVeil;
  std::function<bool(const Json&)> onLens;

 private:
  Bridge() = default;
  void call(const std::string& fn, const Json& args,
            std::function<void(Json result, std::exception_ptr)> done);
  friend struct Commands;
};

/// Thrown by a command for arguments it must not act on: the reply is the malformed request's
/// {"ok": false, "error": "Bad call"}.
struct BadCall : std::exception {
  const char* what() const noexcept override { return "Bad call"; }
};

/// Builds the error reply of a thrown error: a HubError gives its message and code, anything
/// else its description with the code "error".
Json errorReply(std::exception_ptr error);

}  // namespace hub
