/*
 * Reads the scheme off the front of an address and sorts the address by that exact text.
 */
#include "shell/Links.h"

#include <cctype>

namespace hub::Links {

std::string scheme(const std::string& uri) {
  // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  if (uri.empty() || !std::isalpha(static_cast<unsigned char>(uri[0]))) return "";
  for (std::size_t i = 1; i < uri.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(uri[i]);
    if (c == ':') return uri.substr(0, i);
    // A character outside the grammar before the first colon means no scheme: "a/b:c" stops at the
    // slash and gives "".
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
  }
  return "";
}

bool opensInBrowser(const std::string& uri) {
  const std::string s = scheme(uri);
  return s == "http" || s == "https";
}

bool isCallback(const std::string& uri) {
  return scheme(uri) == "quorhub";
}

}  // namespace hub::Links
