#pragma once
/// Build settings of the maker's addresses and keys. Each is the environment variable of the
/// same name when it is set at start, else the value fixed at build time; read once.

#include <string>

namespace hub::Config {

const std::string& api();         ///< QUOR_API: API base URL, or "local"
const std::string& site();        ///< QUOR_SITE: website base URL
const std::string& domain();      ///< QUOR_DOMAIN: the maker's web domain
const std::string& support();     ///< QUOR_SUPPORT: support e-mail address
const std::string& signingKey();  ///< QUOR_SIGNING_KEY: the maker's Ed25519 public key, hex
const std::string& elevate();     ///< QUOR_ELEVATE: runs the install helper as administrator
const std::string& appPrefix();   ///< QUOR_PREFIX: where the Hub is installed
/// QUOR_DEMO_EMAIL, QUOR_DEMO_PASSWORD: the demo account that local mode offers on its
/// sign-in screen and the developer server creates.
const std::string& demoEmail();
const std::string& demoPassword();
/// QUOR_CA_BUNDLE: certificates to trust instead of the system store (developer servers);
/// empty means the system store.
const std::string& caBundle();
/// QUOR_UNPACK_LIMIT: most bytes a downloaded archive may expand to; empty means 20 times
/// the archive's size, at least 256 MiB.
const std::string& unpackLimit();

}  // namespace hub::Config
