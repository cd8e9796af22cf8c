/*
 * Turns the Hub's asynchronous bridge into calls a command can wait on. A request body is posted
 * to the platform's main queue and handed there to the Bridge, while the calling thread runs
 * GLib's default main context until the reply callback has fired. Events take another path: script
 * text reaches the Sink, which parses it and calls the event handler. The waits end only if the
 * queue is served by that same context.
 */
#include "cli/Session.h"

#include <glib.h>

#include "platform/Platform.h"

namespace hub::cli {
namespace {

constexpr std::string_view scriptHead = "window.__hubEmit && window.__hubEmit(";
constexpr std::string_view scriptMiddle = ".n, ";
constexpr std::string_view scriptTail = ".d)";

}  // namespace

std::optional<Json> parseEventScript(const std::string& script) {
  std::string_view s(script);
  if (!s.starts_with(scriptHead) || !s.ends_with(scriptTail)) return std::nullopt;
  s.remove_prefix(scriptHead.size());
  s.remove_suffix(scriptTail.size());
  // What is left is J + ".n, " + J with the same J twice.
  if (s.size() < scriptMiddle.size() || (s.size() - scriptMiddle.size()) % 2 != 0) return std::nullopt;
  // With J = {"n":"a","d":1}, 15 characters long, 34 are left here and (34 − 4) / 2 gives 15
  // again.
  const std::size_t half = (s.size() - scriptMiddle.size()) / 2;
  const std::string_view first = s.substr(0, half);
  if (s.substr(half, scriptMiddle.size()) != scriptMiddle || s.substr(half + scriptMiddle.size()) != first)
    return std::nullopt;
  auto j = json::parse(std::string(first));
  if (!j || !j->is_object()) return std::nullopt;
  const Json* name = json::find(*j, "n");
  const Json* data = json::find(*j, "d");
  if (!name || !name->is_string() || !data) return std::nullopt;
  return Json{{"event", *name}, {"data", *data}};
}

Json request(const std::string& fn, Json args) {
  return {{"fn", fn}, {"args", std::move(args)}};
}

class Session::Sink : public platform::WebViewSink {
 public:
  explicit Sink(EventHandler onEvent) : onEvent_(std::move(onEvent)) {}
  void evaluateScript(const std::string& script) override {
    if (!onEvent_) return;
    if (auto event = parseEventScript(script)) onEvent_(*event);
  }

 private:
  EventHandler onEvent_;
};

Session::Session(EventHandler onEvent)
    : sink_(std::make_shared<Sink>(std::move(onEvent))), bridge_(Bridge::create()) {
  bridge_->web = sink_;
}

Session::~Session() {
  // Work still running may post events later; with the view gone they are dropped.
  bridge_->web.reset();
}

Json Session::send(const Json& body) {
  std::optional<Json> reply;
  // The callback writes into this frame, so send must not return before the reply has come.
  post(body, [&reply](Json r) { reply = std::move(r); });
  runUntil([&reply] { return reply.has_value(); });
  return std::move(*reply);
}

void Session::post(const Json& body, ReplyHandler onReply) {
  // The task holds its own reference to the bridge, so it may run after the Session is gone.
  platform::services().queue->post([bridge = bridge_, body, onReply = std::move(onReply)]() mutable {
    bridge->receive(body, std::move(onReply));
  });
}

void Session::runUntil(const std::function<bool()>& done) {
  GMainContext* context = g_main_context_default();
  while (!done()) g_main_context_iteration(context, TRUE);
}

void Session::settle() {
  bool done = false;
  // A marker behind the tasks already queued; this counts on the queue keeping posting order.
  platform::services().queue->post([&done] { done = true; });
  runUntil([&done] { return done; });
}

std::string line(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace hub::cli
