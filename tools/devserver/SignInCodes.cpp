/*
 * Keeps one-time codes in a map under one mutex: issuing stores a grant with its start time,
 * redeeming moves it out and erases it, and both first sweep out expired entries, so no timer is
 * needed.
 */
#include "SignInCodes.h"

#include "util/Crypto.h"

namespace hub::devserver {

std::string SignInCodes::issue(Grant grant) {
  std::string code = crypto::hex(crypto::randomBytes(24));
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  dropExpired(now);
  codes_[code] = Entry{std::move(grant), now};
  return code;
}

std::optional<SignInCodes::Grant> SignInCodes::redeem(const std::string& code) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  dropExpired(now);
  auto it = codes_.find(code);
  if (it == codes_.end()) return std::nullopt;
  Grant grant = std::move(it->second.grant);
  codes_.erase(it);
  return grant;
}

void SignInCodes::dropExpired(std::chrono::steady_clock::time_point now) {
  // The caller must already hold mutex_. The comparison is strict: with a ten-minute lifetime, an
  // entry aged exactly 600 s stays.
  std::erase_if(codes_, [&](const auto& entry) { return now - entry.second.issued > lifetime_; });
}

}  // namespace hub::devserver
