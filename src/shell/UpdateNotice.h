#pragma once
/// The desktop notification of updates: a check chosen from the tray while the window is
/// closed tells the user what it found only if it found something. The page reports the check
/// through its status records (busy while it runs, then the number of updates).

#include <cstdint>
#include <optional>
#include <string>

#include "shell/StatusMenu.h"

namespace hub {

class UpdateNotice {
 public:
  struct Text {
    std::string title;
    std::string body;
  };

  /// The tray's "Check for Updates" was chosen.
  void checkChosen();
  /// A status record arrived. The notification to post now, when the check chosen from the
  /// tray has ended with updates and the window is not on screen.
  std::optional<Text> status(const StatusMenu::State& state, bool windowVisible);

  /// "1 update available", "3 updates available".
  static Text text(std::int64_t updates);

 private:
  enum class Phase { idle, chosen, running };
  Phase phase_ = Phase::idle;
};

}  // namespace hub
