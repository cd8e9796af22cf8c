/*
 * Builds the information dictionary on first use and keeps it in one static value, which
 * dictionary() reads and replaceForTesting() overwrites.
 */
#include "util/Info.h"

#include <string>

#include "util/BuildInfo.h"

namespace hub::Info {
namespace {
Json built() {
  Json d = {{"CFBundleShortVersionString", build::shortVersion},
            {"CFBundleVersion", build::bundleVersion},
            {"QuorUseKeychain", build::useKeychain}};
  // The key is left out when no root is configured, so readers can test for its presence.
  if (std::string(build::devRoot).size() > 0) d["QuorDevRoot"] = build::devRoot;
  return d;
}
Json& slot() {
  static Json d = built();
  return d;
}
}  // namespace

const Json& dictionary() { return slot(); }

// Assigns into the same object, so references handed out earlier show the new contents; nothing
// here synchronises that with readers in other threads.
void replaceForTesting(Json dictionary) { slot() = std::move(dictionary); }

}  // namespace hub::Info
