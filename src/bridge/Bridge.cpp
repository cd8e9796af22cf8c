/*
 * Connects the web page to the native code. A message from the page is read by request() and run
 * through call(), or answered directly for lenses, and its outcome goes back through reply as an
 * object with "ok" and either "data" or "error". In the other direction emit() posts an event to
 * the main queue, where it becomes a script run in the web view.
 */
#include "bridge/Bridge.h"

#include <filesystem>

#include "account/HubError.h"
#include "plugins/Installer.h"
#include "state/Store.h"

namespace hub {
namespace {

constexpr double staleInterval = 21600;  // six hours

Json badCall() {
  return {{"ok", false}, {"error", "Bad call"}};
}

}  // namespace

std::shared_ptr<Bridge> Bridge::create() {
  std::shared_ptr<Bridge> bridge(new Bridge());
  if (platform::MainQueue* queue = platform::services().queue) {
    // The timer holds only a weak pointer, so it does not keep the bridge alive; once the bridge
    // is gone, a tick does nothing.
    queue->every(staleInterval, [weak = std::weak_ptr<Bridge>(bridge)] {
      if (auto self = weak.lock()) self->emit("stale", nullptr);
    });
  }
  return bridge;
}

void Bridge::sweepLeftovers() {
  Installer::sweepLeftovers();
  Store::sweepLeftovers();
}

// Text that does not parse becomes null, which request() turns down, so the page gets "Bad call"
// as its answer.
Json Bridge::bodyOf(const std::string& text) {
  return json::parse(text).value_or(nullptr);
}

std::optional<Bridge::Request> Bridge::request(const Json& body) {
  const Json* fn = json::find(body, "fn");
  if (!fn || !fn->is_string()) return std::nullopt;
  const Json* found = json::find(body, "args");
  // Missing arguments, or arguments that are not an array, become an empty array, so a handler can
  // rely on the type but must check the length.
  return Request{fn->get<std::string>(), found && found->is_array() ? *found : Json::array()};
}

void Bridge::receive(const Json& body, Reply reply) {
  auto read = request(body);
  if (!read) {
    reply(badCall());
    return;
  }
  const std::string& name = read->fn;
  const Json& args = read->args;

  // Lenses follow scrolling, so they answer at once instead of going through the dispatcher.
  if (name == "lens") {
    Json lenses = !args.empty() && json::isArrayOfObjects(args[0]) ? args[0] : Json::array();
    try {
      bool shown = onLens ? onLens(lenses) : false;
      reply({{"ok", true}, {"data", shown}});
    } catch (...) {
      reply(errorReply(std::current_exception()));
    }
    return;
  }

  // The callback owns reply, so it can still answer if call() finishes after receive() has
  // returned.
  call(name, args, [reply = std::move(reply)](Json result, std::exception_ptr error) {
    if (error)
      reply(errorReply(error));
    else
      reply({{"ok", true}, {"data", std::move(result)}});
  });
}

void Bridge::emit(const std::string& name, Json data) {
  platform::MainQueue* queue = platform::services().queue;
  if (!queue) return;
  // The web view is looked at only on the main thread, when the event is delivered.
  queue->post([weak = weak_from_this(), name, data = std::move(data)] {
    auto self = weak.lock();
    if (!self) return;
    auto view = self->web.lock();
    if (!view) return;
    std::string script;
    try {
      script = eventScript(name, data);
    } catch (...) {
      // Data that cannot be written as JSON drops the event here, which keeps the exception out of
      // the main queue.
      return;
    }
    view->evaluateScript(script);
  });
}

std::string Bridge::eventScript(const std::string& name, const Json& data) {
  const std::string j = json::write(Json{{"n", name}, {"d", data}});
  // The JSON text is pasted in as an object literal, so quotes in the data are already escaped.
  // The check before "&&" makes the script do nothing on a page that has not defined the function.
  return "window.__hubEmit && window.__hubEmit(" + j + ".n, " + j + ".d)";
}

Json errorReply(std::exception_ptr error) {
  if (!error) return {{"ok", false}, {"error", "The operation couldn’t be completed."}, {"code", "error"}};
  try {
    std::rethrow_exception(error);
  } catch (const HubError& e) {
    return {{"ok", false}, {"error", e.message}, {"code", e.code}};
  } catch (const BadCall&) {
    return badCall();
  } catch (const std::filesystem::filesystem_error& e) {
    // The library's own text ("filesystem error: cannot …: … [path]") is for programmers.
    std::string text = e.code().message();
    if (!e.path1().empty()) text += " (" + e.path1().string() + ")";
    return {{"ok", false}, {"error", text}, {"code", "error"}};
  } catch (const std::exception& e) {
    return {{"ok", false}, {"error", e.what()}, {"code", "error"}};
  } catch (...) {
    return {{"ok", false}, {"error", "The operation couldn’t be completed."}, {"code", "error"}};
  }
}

}  // namespace hub
