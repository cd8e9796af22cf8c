#pragma once
/// Small text helpers shared by the subsystems.

#include <string>
#include <string_view>

namespace hub::text {

/// True when bytes are valid UTF-8 (no overlong forms, no surrogates).
bool isUtf8(std::string_view bytes);
/// Without leading and trailing white space and line breaks.
std::string trimmed(std::string_view s);
/// ASCII letters lower-cased / upper-cased; other bytes unchanged.
std::string lower(std::string s);
std::string upper(std::string s);

}  // namespace hub::text
