/*
 * Plays a click from a pool of players that is loaded once and used in rotation. The switch, the
 * pool, the last click's time and the next index share one state; the public functions lock its
 * mutex, and the helpers rely on that lock being held.
 */
#include "shell/Sounds.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Platform.h"
#include "state/Paths.h"
#include "state/Store.h"

namespace hub::Sounds {

namespace {

constexpr int poolSize = 6;
constexpr double volume = 0.225;
constexpr double minGap = 0.045;

struct State {
  std::mutex mutex;
  std::optional<bool> on;
  bool poolMade = false;
  std::vector<std::unique_ptr<platform::AudioPlayer>> players;
  // Empty until the first click, so the first one plays whatever the clock's origin.
  std::optional<double> last;
  std::size_t next = 0;
};

State& state() {
  static State s;
  return s;
}

bool isOn(State& s) {
  if (!s.on) s.on = json::optBool(Store::settings(), "sounds").value_or(true);
  return *s.on;
}

void makePool(State& s) {
  // Set before loading, so a missing audio service or file is not tried again on every hover.
  s.poolMade = true;
  platform::Audio* audio = platform::services().audio;
  if (!audio) return;
  const auto file = Paths::ui() / "sounds" / "hover.mp3";
  for (int i = 0; i < poolSize; ++i)
    if (auto player = audio->load(file, volume)) s.players.push_back(std::move(player));
}

}  // namespace

void hover() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!isOn(s)) return;
  if (!s.poolMade) makePool(s);
  if (s.players.empty()) return;
  platform::Clock* clock = platform::services().clock;
  if (!clock) return;
  const double now = clock->uptime();
  // A refused click leaves the stored time alone: calls at 0, 0.03 and 0.05 s play the first and
  // third.
  if (s.last && now - *s.last < minGap) return;
  s.last = now;
  platform::AudioPlayer& player = *s.players[s.next];
  // Wraps at the number of players that loaded, which can be below poolSize.
  s.next = (s.next + 1) % s.players.size();
  player.replay();
}

bool on() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return isOn(s);
}

void setOn(bool value) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.on = value;
}

void resetForTesting() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.on.reset();
  s.poolMade = false;
  s.players.clear();
  s.last.reset();
  s.next = 0;
}

}  // namespace hub::Sounds
