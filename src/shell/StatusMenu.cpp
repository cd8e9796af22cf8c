/*
 * Turns a status record into a state, the state into menu entries, and a chosen entry's action
 * into calls. Nothing is kept between calls. The action strings set in items are the ones pick
 * compares, so the two must change together.
 */
#include "shell/StatusMenu.h"

#include <limits>
#include <system_error>

namespace hub::StatusMenu {
namespace fs = std::filesystem;

State stateFrom(const Json& status) {
  State s;
  s.name = json::optString(status, "name");
  if (const Json* u = json::find(status, "updates"); u && u->is_number_integer()) {
    // Converting an unsigned value above the signed maximum would give a negative count, so 2^63
    // is held at 2^63 − 1.
    if (u->is_number_unsigned() &&
        u->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      s.updates = std::numeric_limits<std::int64_t>::max();
    else
      s.updates = u->get<std::int64_t>();
  }
  s.busy = json::optBool(status, "busy").value_or(false);
  return s;
}

// A count of 3 gives "Update All (3)", enabled only when signed in; zero or a negative count gives
// the plain title, disabled.
std::vector<Item> items(const State& state) {
  const bool signedIn = state.name.has_value();
  const Item separator{};
  return {
      {Kind::label, signedIn ? "Signed in as " + *state.name : "Not signed in", false, "", ""},
      separator,
      {Kind::action, "Open QuorDSP Hub", true, "open", ""},
      {Kind::action, "My Plugins", signedIn, "installed", ""},
      separator,
      {Kind::action, state.busy ? "Checking…" : "Check for Updates", signedIn && !state.busy, "check", ""},
      {Kind::action, state.updates >= 1 ? "Update All (" + std::to_string(state.updates) + ")" : "Update All",
       signedIn && state.updates > 0, "updateAll", ""},
      separator,
      {Kind::action, "Settings…", signedIn, "settings", ","},
      separator,
      {Kind::quit, "Quit QuorDSP Hub", true, "", "q"},
  };
}

void pick(const std::string& action, const std::function<void()>& open,
          const std::function<void(const std::string&)>& send) {
  if (action.empty()) return;
  if (action != "check" && open) open();
  if (action == "open") return;
  if (send) send(action);
}

std::vector<fs::path> iconFiles(const fs::path& resources) {
  std::vector<fs::path> found;
  for (const char* name : {"menubar.png", "menubar@2x.png", "menubar@3x.png"}) {
    for (const fs::path& dir : {resources, resources / "mac" / "Resources"}) {
      std::error_code ec;
      if (fs::is_regular_file(dir / name, ec)) {
        found.push_back(dir / name);
        // Leaves only the folder loop, so each size yields at most one file and the one directly
        // in resources wins.
        break;
      }
    }
  }
  return found;
}

}  // namespace hub::StatusMenu
