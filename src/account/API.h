#pragma once
/// The maker's HTTP API: `base` decides once between a real server and local mode; `remote`
/// performs one exchange and turns every failure into a HubError; the account operations are
/// one request each through the call rule (the server, or Mock::handle in local mode).
/// Every function blocks its calling thread: callers run them off the main thread.

#include <optional>
#include <string>

#include "account/HubError.h"
#include "util/Json.h"

namespace hub::API {

/// QUOR_API with one trailing "/" removed; nullopt when it is exactly "local".
const std::optional<std::string>& base();

/// One HTTP exchange with base() + path; a 60-second time-out. Returns the parsed reply of a
/// 2xx status (an empty object when the body is not a JSON object or array).
Json remote(const std::string& method, const std::string& path, const std::optional<Json>& body);

/// The call rule: remote() when base() is present, else Mock::handle with the stored token.
Json call(const std::string& method, const std::string& path, const std::optional<Json>& body);

/// Signs in; nullopt when signed in, or {"mfa": true, "ticket": …} when a second step is due.
std::optional<Json> login(const std::string& email, const std::string& password);
void mfa(const std::string& ticket, const std::string& code);
void signup(const std::string& name, const std::string& email, const std::string& password);
/// Never throws; the token is always cleared.
void logout();
/// The account record, or nullopt when signed out.
std::optional<Json> me();
/// The catalogue: an array of objects (empty when the reply has another shape).
Json catalog();
/// The release record when it offers a newer Hub than this one, else nullopt.
std::optional<Json> hubUpdate();

/// The running Hub's version ("CFBundleShortVersionString", "0" when missing).
std::string runningVersion();

}  // namespace hub::API
