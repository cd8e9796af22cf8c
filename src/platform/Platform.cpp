/*
 * Holds the process's single set of service pointers, which install() overwrites in place.
 */
#include "platform/Platform.h"

namespace hub::platform {

Services& services() {
  static Services s;
  return s;
}

void install(const Services& s) { services() = s; }

}  // namespace hub::platform
