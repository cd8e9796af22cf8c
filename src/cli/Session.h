#pragma once
/// The command line's way into the Hub: a real Bridge on this thread's GLib main loop, fed
/// request bodies exactly as the page posts them. Events reach a web-view sink as the page
/// would get them, as script text, and are read back out of it.
///
/// The platform services (with a GLib main queue) must be installed before a Session is made.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/Bridge.h"
#include "util/Json.h"

namespace hub::cli {

/// {"event": name, "data": value} from the script text of one event, or nullopt when the
/// text is not an event script.
std::optional<Json> parseEventScript(const std::string& script);

/// A request body {"fn": fn, "args": args}.
Json request(const std::string& fn, Json args = Json::array());

class Session {
 public:
  /// Receives every event as {"event", "data"}, in the order the Hub emitted them.
  using EventHandler = std::function<void(const Json& event)>;

  explicit Session(EventHandler onEvent = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  using ReplyHandler = std::function<void(Json reply)>;

  /// Posts one body and runs the main loop until its reply arrives.
  Json send(const Json& body);
  /// Posts one body without waiting; onReply runs on this thread while the loop runs.
  void post(const Json& body, ReplyHandler onReply);
  /// Runs the main loop until done() is true (checked after each dispatch).
  void runUntil(const std::function<bool()>& done);
  /// Runs the main loop until everything posted so far (pending events included) has run.
  void settle();

  Bridge& bridge() { return *bridge_; }

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<Bridge> bridge_;
};

/// One line of compact JSON; text that is not UTF-8 is replaced rather than failing.
std::string line(const Json& value);

}  // namespace hub::cli
