// settings.json as the Store reads it at every start, and what the settings command does with
// what it read (depth, printed size, the pretty text).

#include <cstddef>
#include <cstdint>
#include <string>

#include "Scratch.h"
#include "state/Store.h"

using namespace hub;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch();
  fuzz::put(Store::dir() / "settings.json", std::string(reinterpret_cast<const char*>(data), size));
  const Json settings = Store::settings();
  if (!settings.is_object() || !settings.contains("formats")) __builtin_trap();
  if (json::depth(settings) > json::maxDepth + 1) __builtin_trap();
  (void)json::prettySize(settings);
  try {
    (void)json::writePretty(settings);
  } catch (const Json::exception&) {
    // Text that is not UTF-8 is not written back.
  }
  return 0;
}
