/*
 * Checks UTF-8 by trial serialisation, trims white space and changes letter case, each on its own
 * copy of the text.
 */
#include "util/Text.h"

#include <algorithm>
#include <cctype>

#include "util/Json.h"

namespace hub::text {

bool isUtf8(std::string_view bytes) {
  // nlohmann's serialiser checks UTF-8 strictly.
  try {
    (void)Json(std::string(bytes)).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

std::string trimmed(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\f\v";
  auto b = s.find_first_not_of(space);
  // Text of white space alone ends here, so the search from the end below always finds a
  // character.
  if (b == std::string_view::npos) return "";
  // For "  a b\n" b is 2 and the last match 4, so 3 characters remain: "a b".
  return std::string(s.substr(b, s.find_last_not_of(space) - b + 1));
}

std::string lower(std::string s) {
  // The parameter is unsigned because std::tolower is undefined for negative values other than
  // EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace hub::text
