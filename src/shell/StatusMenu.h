#pragma once
/// The status item's menu as data: the entries for the little account state it shows, their
/// titles, enabled states and actions, and what choosing one does. The platform's menu is
/// rebuilt from `items` whenever that state changes, so it is never stale when opened.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/Json.h"

namespace hub::StatusMenu {

struct State {
  std::optional<std::string> name;  ///< display name; absent when nobody is signed in
  std::int64_t updates = 0;         ///< installed plug-ins with an update available
  bool busy = false;                ///< an update check is running
};

/// The state of a status record from the page: "name" when text, "updates" when an integer,
/// "busy" when a Boolean; anything else reads as the initial state's value.
State stateFrom(const Json& status);

enum class Kind { label, separator, action, quit };

struct Item {
  Kind kind = Kind::separator;
  std::string title;
  bool enabled = false;
  std::string action;  ///< "open", "installed", "check", "updateAll", "settings"; empty otherwise
  std::string key;     ///< key equivalent taken with the default modifier; empty for none
};

/// The entries, top to bottom.
std::vector<Item> items(const State& state);

/// Choosing the entry that carries action: every action but "check" first opens the window;
/// "open" does nothing more; the others are passed on to the page. An empty action does nothing.
void pick(const std::string& action, const std::function<void()>& open,
          const std::function<void(const std::string&)>& send);

/// The icon pictures that exist, 1×, 2×, 3× ("menubar.png", "menubar@2x.png", "menubar@3x.png"),
/// each looked for in resources and then in resources/mac/Resources; missing ones are skipped.
std::vector<std::filesystem::path> iconFiles(const std::filesystem::path& resources);

}  // namespace hub::StatusMenu
