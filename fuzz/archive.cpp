// A downloaded archive unpacked into a working folder: whatever it holds, nothing may land
// outside that folder and the unpacker either finishes or refuses with its own error.

#include "plugins/Archive.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "Scratch.h"
#include "account/HubError.h"

using namespace hub;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path box = fuzz::scratch() / "box";
  fs::remove_all(box);
  fs::create_directories(box / "work");
  fuzz::put(box / "download.zip", std::string(reinterpret_cast<const char*>(data), size));
  try {
    Archive::unpack(box / "download.zip", box / "work" / "out", {64u << 20, 10000, 0});
  } catch (const HubError&) {
  }
  // The box holds the archive and the work folder, and the work folder only what was unpacked.
  for (const auto& e : fs::directory_iterator(box))
    if (e.path().filename() != "download.zip" && e.path().filename() != "work") __builtin_trap();
  for (const auto& e : fs::directory_iterator(box / "work"))
    if (e.path().filename() != "out") __builtin_trap();
  return 0;
}
