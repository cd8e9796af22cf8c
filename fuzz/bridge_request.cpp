// The page's posted text as the bridge reads it: the bounded JSON reader, the request shape,
// the synchronous lens path and the reply and event texts written from what was read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Scratch.h"
#include "bridge/Bridge.h"

using namespace hub;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch();
  static const std::shared_ptr<Bridge> bridge = Bridge::create();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Json body = Bridge::bodyOf(text);
  const auto request = Bridge::request(body);
  if (!request) return 0;
  if (!request->args.is_array()) __builtin_trap();
  try {
    (void)Bridge::eventScript(request->fn, request->args);
  } catch (const Json::exception&) {
    // Text that is not UTF-8 is no event.
  }
  if (request->fn == "lens") {
    bool replied = false;
    bridge->receive(body, [&](Json reply) {
      replied = true;
      (void)reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    });
    if (!replied) __builtin_trap();
  }
  return 0;
}
