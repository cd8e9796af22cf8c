// The signature manifest as verification reads it once the signature holds.

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugins/Signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)hub::Signature::manifestEntries(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const hub::Signature::Refused&) {
  }
  return 0;
}
