#pragma once
/// Where an address goes: web addresses leave the Hub for the default browser, and only the
/// Hub's own callback scheme is taken from outside.

#include <string>

namespace hub::Links {

/// The scheme of an absolute URI exactly as written (letter case kept), or "" when the text
/// does not start with one.
std::string scheme(const std::string& uri);

/// http and https addresses open in the default browser; the web views never show them.
bool opensInBrowser(const std::string& uri);

/// Addresses the Hub accepts from the system: the "quorhub" callback scheme, exactly.
bool isCallback(const std::string& uri);

}  // namespace hub::Links
