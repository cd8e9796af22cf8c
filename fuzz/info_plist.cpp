// A bundle's Info.plist, XML or binary, as the scan reads it before libplist sees it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugins/Scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)hub::Scan::readInfo(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
