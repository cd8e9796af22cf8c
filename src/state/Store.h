#pragma once
/// Everything the Hub keeps between runs: the data folder, the settings file, the sign-in
/// token (Secret Service or a 0600 file) and a reader of JSON files in the data folder.
/// No call throws; failures fall back as documented. Keeps no file open.

#include <filesystem>
#include <optional>
#include <string>

#include "util/Json.h"

namespace hub::Store {

/// $XDG_DATA_HOME (else ~/.local/share) + "QuorDSP Hub", created on first use.
const std::filesystem::path& dir();

/// {"formats": {"au": true, "vst3": true}} overlaid with settings.json.
Json settings();
/// Shallow merge of patch into the settings; writes the file atomically; returns the merge.
Json setSettings(const Json& patch);

/// The signed-in user's bearer token, cached after the first read. Thread-safe.
std::optional<std::string> token();
/// Stores (present) or forgets (absent) the token. Thread-safe.
void setToken(const std::optional<std::string>& token);

/// Removes the temporaries of settings and token writes whose writer was killed.
void sweepLeftovers();

/// The JSON object in dir() / name, or nullopt.
std::optional<Json> read(const std::string& name);

}  // namespace hub::Store
