# Addresses and keys of the maker. The environment overrides each at start (Config.cpp).
set(QUOR_API "https://api.quordsp.com" CACHE STRING "API base URL; \"local\" selects local mode")
set(QUOR_SITE "https://quordsp.com" CACHE STRING "Website base URL")
set(QUOR_DOMAIN "quordsp.com" CACHE STRING "Maker's web domain")
set(QUOR_SUPPORT "support@quordsp.com" CACHE STRING "Support e-mail address")
set(QUOR_SIGNING_KEY "" CACHE STRING "Maker's Ed25519 public key (hex) for code signatures")
set(QUOR_ELEVATE "/usr/bin/pkexec" CACHE STRING "Command that runs the install helper as administrator")
set(QUOR_PREFIX_APP "/opt/quordsp-hub" CACHE STRING "Where the Hub is installed")
# The demo account of local mode and of the developer server (the same everywhere).
set(QUOR_DEMO_EMAIL "demo@quordsp.com" CACHE STRING "Address of the demo account")
set(QUOR_DEMO_PASSWORD "hub-demo-2026" CACHE STRING "Password of the demo account")

set(QUOR_BUILD_NUMBER "1" CACHE STRING "Build number (CFBundleVersion)")
option(QUOR_USE_KEYCHAIN "Keep the sign-in token in the Secret Service" OFF)
option(QUOR_RELEASE "Release build: no developer source root" OFF)
