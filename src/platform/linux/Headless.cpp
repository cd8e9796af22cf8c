#include <time.h>

#include "platform/linux/Linux.h"

namespace hub::platform::linux_ {

double MonotonicClock::uptime() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Services headlessServices(const std::string& hubExecutable) {
  static GLibMainQueue queue;
  static GioWorkspace workspace;
  static NoPasteboard pasteboard;
  static AutostartLoginItem loginItem(hubExecutable);
  static SecretKeychain keychain;
  static GioTrash trash;
  static NoAudio audio;
  static MonotonicClock clock;
  Services s;
  s.queue = &queue;
  s.workspace = &workspace;
  s.pasteboard = &pasteboard;
  s.loginItem = &loginItem;
  s.keychain = &keychain;
  s.trash = &trash;
  s.audio = &audio;
  s.clock = &clock;
  return s;
}

}  // namespace hub::platform::linux_
