// The local mock's accounts file as every route reads it: the signed-in check, the two-step
// ticket lookup and the public user record.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Scratch.h"
#include "account/Mock.h"
#include "state/Store.h"

using namespace hub;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch();
  fuzz::put(Store::dir() / "mock-accounts.json", std::string(reinterpret_cast<const char*>(data), size));
  for (const char* token : {"t", "0123456789abcdef"}) {
    try {
      (void)Mock::handle("GET", "/me", std::nullopt, std::string(token));
    } catch (const HubError&) {
    }
  }
  try {
    (void)Mock::handle("POST", "/auth/2fa/verify", Json{{"ticket", "mfa.a@x.io"}, {"code", "000000"}},
                       std::nullopt);
  } catch (const HubError&) {
  }
  return 0;
}
