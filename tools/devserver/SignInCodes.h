#pragma once
/// One-time codes of the browser sign-in: the sign-in page issues a code bound to the Hub's
/// challenge and the account it signs in; the Hub redeems it once with its verifier.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace hub::devserver {

class SignInCodes {
 public:
  struct Grant {
    std::string challenge;
    std::string email;
  };

  explicit SignInCodes(std::chrono::seconds lifetime = std::chrono::minutes(10)) : lifetime_(lifetime) {}

  /// A new random code for the grant.
  std::string issue(Grant grant);
  /// The grant of a code that was issued, is not older than the lifetime and was not redeemed
  /// before. A code is spent by its first redemption, whatever its outcome.
  std::optional<Grant> redeem(const std::string& code);

 private:
  struct Entry {
    Grant grant;
    std::chrono::steady_clock::time_point issued;
  };
  void dropExpired(std::chrono::steady_clock::time_point now);

  std::chrono::seconds lifetime_;
  std::mutex mutex_;
  std::map<std::string, Entry> codes_;
};

}  // namespace hub::devserver
