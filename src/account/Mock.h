#pragma once
/// The local mock server: answers every API route inside the process from small JSON files
/// (accounts in Store::dir() / "mock-accounts.json", catalogue and release in Paths::dev()).

#include <filesystem>
#include <optional>
#include <string>

#include "account/HubError.h"
#include "util/Json.h"

namespace hub::Mock {

/// The reply value of one route, or a thrown HubError. Calls take turns, in one process and
/// across processes (a lock file beside the accounts file), so none of them loses another's
/// change to the accounts file.
Json handle(const std::string& method, const std::string& path, const std::optional<Json>& body,
            const std::optional<std::string>& token);

/// catalog.json with every bare per-format "url" made the file URL of a local package.
Json catalog();
std::filesystem::path package(const std::string& name);
/// 2·n lower-case hex digits of random bytes.
std::string random(std::size_t n);
/// PBKDF2-HMAC-SHA256, 100000 iterations, 32 bytes, of the UTF-8 password and salt text.
std::string hash(const std::string& password, const std::string& salt);
/// {"name", "email"} of a user record.
Json pub(const Json& user);

/// Trims Unicode space separators and tab at both ends (not line breaks), then lower-cases.
std::string normaliseEmail(const std::string& email);
/// The sign-up email pattern, with Unicode-aware \s.
bool emailLooksRight(const std::string& normalised);
/// User-perceived characters (grapheme clusters).
std::size_t characters(const std::string& text);

/// Where the mock keeps its files when it serves outside the Hub (the developer server): the
/// accounts file in `data`; catalogue, release and packages in `dev`; bare package names offered
/// as `packageBase` + "/" + name (file URLs, as in the Hub, when empty). Set before serving.
struct Host {
  std::filesystem::path data;
  std::filesystem::path dev;
  std::string packageBase;
};
void hostAt(Host host);

}  // namespace hub::Mock
