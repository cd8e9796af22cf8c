#pragma once
/// Sign-in on the maker's website: the Hub opens the sign-in page with a PKCE S256 challenge
/// and later exchanges the callback's one-time code and the verifier for a token.

#include <optional>
#include <string>

namespace hub::WebSignIn {

/// QUOR_SITE with one trailing "/" removed.
const std::string& site();

/// URL-safe Base64 without fill characters.
std::string base64url(const std::string& bytes);
/// The verifier for 32 random bytes (43 characters).
std::string verifierFor(const std::string& bytes32);
/// The S256 challenge of a verifier.
std::string challenge(const std::string& verifier);
/// site() + "/signup.html?hub=" + challenge [+ "&via=" + via for "google" and "apple"].
std::string pageAddress(const std::string& challenge, const std::string& via);

/// Makes and remembers a new verifier and opens the sign-in page in the default browser.
/// Throws HubError "local" in local mode. Thread-safe.
void start(const std::string& via);

/// Completes the callback URL: the ticket when a second step is due, nullopt when signed in
/// or when the URL is not a usable callback. Blocks (a server call): run off the main thread.
std::optional<std::string> finish(const std::string& url);

}  // namespace hub::WebSignIn
