/*
 * Gives each setting an accessor that returns its environment variable, or the built-in value when
 * that variable is not set.
 */
#include "util/Config.h"

#include <cstdlib>

#include "util/BuildInfo.h"

namespace hub::Config {
namespace {
std::string setting(const char* name, const char* builtIn) {
  const char* v = std::getenv(name);
  // A variable that is set but empty still replaces the built-in value.
  return v ? std::string(v) : std::string(builtIn);
}
}  // namespace

// The static local is filled on the first call, so a later change of the environment has no effect
// and callers may keep the returned reference.
#define QUOR_SETTING(fn, env, value)                  \
  const std::string& fn() {                           \
    static const std::string v = setting(env, value); \
    return v;                                         \
  }

QUOR_SETTING(api, "QUOR_API", build::api)
QUOR_SETTING(site, "QUOR_SITE", build::site)
QUOR_SETTING(domain, "QUOR_DOMAIN", build::domain)
QUOR_SETTING(support, "QUOR_SUPPORT", build::support)
QUOR_SETTING(signingKey, "QUOR_SIGNING_KEY", build::signingKey)
QUOR_SETTING(elevate, "QUOR_ELEVATE", build::elevate)
QUOR_SETTING(appPrefix, "QUOR_PREFIX", build::appPrefix)
QUOR_SETTING(demoEmail, "QUOR_DEMO_EMAIL", build::demoEmail)
QUOR_SETTING(demoPassword, "QUOR_DEMO_PASSWORD", build::demoPassword)
QUOR_SETTING(caBundle, "QUOR_CA_BUNDLE", "")
QUOR_SETTING(unpackLimit, "QUOR_UNPACK_LIMIT", "")

#undef QUOR_SETTING

}  // namespace hub::Config
