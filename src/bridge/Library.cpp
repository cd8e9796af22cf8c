// The library record: the account, the catalogue completed with what is installed here and
// with the shop's prices from the website feed, which is kept for an hour.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "account/API.h"
#include "account/WebSignIn.h"
#include "bridge/Bridge.h"
#include "util/Config.h"
#include "util/Curl.h"
#include "plugins/Installer.h"
#include "plugins/Scan.h"

namespace hub {
namespace {

constexpr double feedLifetime = 3600;
constexpr std::size_t feedLimit = 64u << 20;  // far above any real feed; stops a runaway body

struct SiteCache {
  std::mutex mutex;
  bool filled = false;
  double built = 0;
  Json map = Json::object();
};

SiteCache& siteCache() {
  static SiteCache cache;
  return cache;
}

double now() {
  if (platform::Clock* clock = platform::services().clock) return clock->uptime();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  const std::size_t n = size * count;
  if (body->size() + n > feedLimit) return 0;  // makes the transfer fail
  body->append(data, n);
  return n;
}

/// The body of a 200 reply to a plain GET, or nullopt.
std::optional<std::string> fetch(const std::string& url) {
  curl::Easy curl = curl::easy(10);
  if (!curl) return std::nullopt;
  std::string body;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::nullopt;
  return body;
}

/// product id → entry; later lists win, so "products" overrides "packs", and so on.
Json feedMap(const Json& feed) {
  Json map = Json::object();
  for (const char* key : {"plugins", "bundles", "packs", "products"}) {
    const Json* list = json::find(feed, key);
    if (!list || !json::isArrayOfObjects(*list)) continue;
    for (const Json& entry : *list)
      if (auto id = json::optString(entry, "id")) map[*id] = entry;
  }
  return map;
}

Json valueOr(const Json& obj, const std::string& key, Json def) {
  const Json* v = json::find(obj, key);
  return v ? *v : std::move(def);
}

}  // namespace

std::optional<Json> Bridge::library() {
  std::optional<Json> me = API::me();
  if (!me) return std::nullopt;
  const Json catalogue = API::catalog();
  const Json feed = products();
  const Json installed = Scan::installed();
  return assembleLibrary(*me, catalogue, feed, installed);
}

Json Bridge::products() {
  SiteCache& cache = siteCache();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.filled && now() - cache.built < feedLifetime) return cache.map;
  }
  // The lock is not held while fetching: a slow website must not hold up a second caller
  // that can still be served the old feed.
  auto stale = [&cache] {
    std::lock_guard lock(cache.mutex);
    return cache.map;
  };
  const auto body = fetch(WebSignIn::site() + "/products.json");
  if (!body) return stale();
  const auto parsed = json::parse(*body);
  if (!parsed || !parsed->is_object()) return stale();
  Json map = feedMap(*parsed);
  std::lock_guard lock(cache.mutex);
  cache.filled = true;
  cache.built = now();
  cache.map = map;
  return map;
}

Json Bridge::assembleLibrary(const Json& me, const Json& catalogue, const Json& feed, const Json& installed) {
  const std::string& site = WebSignIn::site();
  Json plugins = Json::array();
  if (catalogue.is_array()) {
    for (const Json& entry : catalogue) {
      if (!entry.is_object()) continue;
      Json product = entry;
      const std::string id = json::string(entry, "id");
      // The installer's own rule, so that the library and the installer agree on the bundles.
      const std::string bundleId = Installer::bundleIdOf(entry);
      if (const Json* shop = json::find(feed, id)) product["price"] = valueOr(*shop, "price", nullptr);
      product["installed"] = valueOr(installed, bundleId, nullptr);
      if (!product.contains("url")) product["url"] = site + "/" + id;
      if (!product.contains("sub")) product["sub"] = "";
      plugins.push_back(std::move(product));
    }
  }
  Json lib = {{"me", me}, {"plugins", std::move(plugins)}};
  if (const Json* offer = json::find(feed, "shortcuts")) {
    lib["bundle"] = {{"name", json::string(*offer, "name", "Shortcut")},
                     {"sub", json::string(*offer, "sub")},
                     {"price", valueOr(*offer, "price", nullptr)},
                     {"url", site + "/shortcuts"}};
  }
  return lib;
}

void Bridge::resetSiteCacheForTesting() {
  SiteCache& cache = siteCache();
  std::lock_guard lock(cache.mutex);
  cache.filled = false;
  cache.built = 0;
  cache.map = Json::object();
}

}  // namespace hub
