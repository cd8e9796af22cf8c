/*
 * Makes libcurl handles with the shared limits already set, and splits URLs with libcurl's own
 * parser.
 */
#include "util/Curl.h"

#include <mutex>

#include "util/Config.h"

namespace hub::curl {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string part(CURLU* u, CURLUPart which, unsigned flags) {
  char* raw = nullptr;
  // A part the URL lacks comes back as an error code, which turns into an empty string here.
  if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || !raw) return "";
  std::string s(raw);
  curl_free(raw);
  return s;
}

}  // namespace

Easy easy(long maxRedirects) {
  static std::once_flag once;
  // Global initialisation has to come before the first handle and run once, even when several
  // threads ask for handles together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Easy handle(curl_easy_init());
  if (!handle) return handle;
  CURL* c = handle.get();
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, maxRedirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The option is left alone when the setting is empty, because setting it would replace libcurl's
  // default certificate store.
  if (!Config::caBundle().empty()) curl_easy_setopt(c, CURLOPT_CAINFO, Config::caBundle().c_str());
  return handle;
}

std::optional<Url> parse(const std::string& text) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  // The flag admits schemes that libcurl cannot transfer. No default scheme is supplied, so text
  // such as "host/a" does not parse.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return Url{part(u.get(), CURLUPART_SCHEME, 0), part(u.get(), CURLUPART_HOST, 0),
             part(u.get(), CURLUPART_PATH, CURLU_URLDECODE)};
}

}  // namespace hub::curl
