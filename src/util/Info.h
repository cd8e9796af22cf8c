#pragma once
/// The application's information dictionary: "CFBundleShortVersionString",
/// "CFBundleVersion", "QuorUseKeychain" and, in developer builds, "QuorDevRoot".

#include "util/Json.h"

namespace hub::Info {

/// The dictionary fixed at build time (or the one a test put in its place).
const Json& dictionary();

/// For tests: replaces the dictionary. Call before anything reads it.
void replaceForTesting(Json dictionary);

}  // namespace hub::Info
