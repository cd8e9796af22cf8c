#pragma once
/// What every transfer and URL check of the Hub shares on libcurl.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace hub::curl {

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

/// A fresh handle (no connection, cookie or credential of an earlier transfer) for http and
/// https only, also on redirects, which are followed up to maxRedirects; no signals; the
/// QUOR_CA_BUNDLE setting applied. Empty when libcurl cannot start.
Easy easy(long maxRedirects);

struct Url {
  std::string scheme;  ///< lower case
  std::string host;    ///< empty when the address has none
  std::string path;    ///< percent escapes decoded
};
/// The parts of an absolute URL of any scheme; nullopt when it does not parse.
std::optional<Url> parse(const std::string& text);

}  // namespace hub::curl
