#include "shell/UpdateNotice.h"

namespace hub {

void UpdateNotice::checkChosen() {
  phase_ = Phase::chosen;
}

std::optional<UpdateNotice::Text> UpdateNotice::status(const StatusMenu::State& state, bool windowVisible) {
  if (state.busy) {
    if (phase_ == Phase::chosen) phase_ = Phase::running;
    return std::nullopt;
  }
  // Records before the check starts (the page answering something else) leave it waiting.
  if (phase_ != Phase::running) return std::nullopt;
  phase_ = Phase::idle;
  // With the window open the page shows what the check found itself.
  if (state.updates <= 0 || windowVisible) return std::nullopt;
  return text(state.updates);
}

UpdateNotice::Text UpdateNotice::text(std::int64_t updates) {
  const bool one = updates == 1;
  return {std::to_string(updates) + (one ? " update available" : " updates available"),
          one ? "Open QuorDSP Hub to update the plug-in." : "Open QuorDSP Hub to update your plug-ins."};
}

}  // namespace hub
