/*
 * Supplies the monotonic clock and one process-wide set of display-free services, handed out as
 * pointers.
 */
#include <time.h>

#include "platform/linux/Linux.h"

namespace hub::platform::linux_ {

double MonotonicClock::uptime() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  // Whole seconds plus the nanosecond fraction: 12 s and 500000000 ns give 12.5.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Services headlessServices(const std::string& hubExecutable) {
  // Static storage keeps the returned pointers valid after the call; callers must not delete them.
  static GLibMainQueue queue;
  static GioWorkspace workspace;
  static NoPasteboard pasteboard;
  static AutostartLoginItem loginItem(hubExecutable);
  static SecretKeychain keychain;
  static GioTrash trash;
  static NoAudio audio;
  static MonotonicClock clock;
  return {.queue = &queue,
          .workspace = &workspace,
          .pasteboard = &pasteboard,
          .loginItem = &loginItem,
          .keychain = &keychain,
          .trash = &trash,
          .audio = &audio,
          .clock = &clock};
}

}  // namespace hub::platform::linux_
