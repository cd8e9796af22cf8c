#pragma once
/// The hover click: switched by the "sounds" setting, at most one click per 45 ms, played
/// from a pool of six prepared players in turn. Main thread only.

namespace hub::Sounds {

/// Plays one click if allowed. The pool is made on the first call that needs it.
void hover();
/// The switch; its first read loads the "sounds" setting (true unless false is stored).
bool on();
void setOn(bool value);

/// For tests: forget the pool, the switch and the clock state.
void resetForTesting();

}  // namespace hub::Sounds
