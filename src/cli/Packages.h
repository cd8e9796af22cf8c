#pragma once
/// The commands that change what is installed: install, update, remove and the Hub's own
/// update. Each goes through the bridge commands the page uses, with the page's format
/// choice and the page's sentences, several plug-ins at once.
///
/// Exit statuses: 0 when everything asked for succeeded, 1 when anything failed (the Hub's
/// message on standard error), 130 when Ctrl+C stopped the work.

#include <optional>
#include <string>
#include <vector>

#include "util/Json.h"

namespace hub::cli {

struct Output {
  bool json = false;  ///< one JSON object per event and per result
};

/// choice: the format choice to send, or nullopt for the one in the settings.
int install(const std::vector<std::string>& ids, const std::optional<Json>& choice, Output output);
/// ids empty: every installed plug-in with a newer version.
int update(const std::vector<std::string>& ids, Output output);
int remove(const std::vector<std::string>& ids, Output output);
int hubUpdate(bool checkOnly, Output output);

constexpr int interruptedStatus = 130;

}  // namespace hub::cli
