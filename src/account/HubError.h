#pragma once
/// The one error value of the Hub: a sentence shown to the user unchanged and a short
/// machine-readable code ("auth", "offline", "http-404", "sha256", …).

#include <stdexcept>
#include <string>

namespace hub {

struct HubError : std::runtime_error {
  HubError(std::string message_, std::string code_)
      : std::runtime_error(message_), message(std::move(message_)), code(std::move(code_)) {}
  std::string message;
  std::string code;
};

}  // namespace hub
