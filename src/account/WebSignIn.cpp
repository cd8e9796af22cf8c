#include "account/WebSignIn.h"

#include <glib.h>
#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "account/API.h"
#include "account/HubError.h"
#include "platform/Platform.h"
#include "state/Store.h"
#include "util/Config.h"
#include "util/Crypto.h"
#include "util/Json.h"

namespace hub::WebSignIn {
namespace {

// The verifier of the sign-in started last; the browser's callback may arrive on any thread.
struct Pending {
  std::mutex mutex;
  std::optional<std::string> verifier;
};

Pending& pending() {
  static Pending p;
  return p;
}

std::optional<std::string> storedVerifier() {
  std::lock_guard lock(pending().mutex);
  return pending().verifier;
}

// A newer start() while the exchange ran keeps its own verifier.
void clearIfStill(const std::string& verifier) {
  std::lock_guard lock(pending().mutex);
  if (pending().verifier == verifier) pending().verifier.reset();
}

using GString = std::unique_ptr<char, decltype(&g_free)>;

GString owned(char* s) {
  return GString(s, g_free);
}

struct Callback {
  std::string host;
  std::optional<std::string> query;
};

std::optional<Callback> split(const std::string& url) {
  char* host = nullptr;
  char* query = nullptr;
  // Encoded and non-DNS: the host is compared exactly as written, and the query is split by
  // hand so that items keep their order and "+" stays a plus.
  if (!g_uri_split(url.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr, nullptr, &host,
                   nullptr, nullptr, &query, nullptr, nullptr))
    return std::nullopt;
  GString h = owned(host), q = owned(query);
  Callback c{h ? h.get() : "", std::nullopt};
  if (q) c.query = q.get();
  return c;
}

std::optional<std::string> decoded(std::string_view part) {
  GString s = owned(g_uri_unescape_segment(part.data(), part.data() + part.size(), nullptr));
  // Bytes that spell no text cannot be a code.
  if (!s || !g_utf8_validate(s.get(), -1, nullptr)) return std::nullopt;
  return std::string(s.get());
}

// The first item named "code"; nullopt when there is none, it has no "=" (no value), or the
// query holds an escape that decodes to no text before it.
std::optional<std::string> codeItem(std::string_view query) {
  while (true) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    size_t eq = item.find('=');
    auto name = decoded(item.substr(0, eq));
    if (!name) return std::nullopt;
    if (*name == "code") return eq == std::string_view::npos ? std::nullopt : decoded(item.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string computeSite() {
  std::string s = Config::site();
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

const std::string& site() {
  static const std::string s = computeSite();
  return s;
}

std::string base64url(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  std::erase(out, '=');
  return out;
}

std::string verifierFor(const std::string& bytes32) {
  return base64url(bytes32);
}

std::string challenge(const std::string& verifier) {
  return base64url(crypto::sha256(verifier));
}

std::string pageAddress(const std::string& challengeText, const std::string& via) {
  std::string address = site() + "/signup.html?hub=" + challengeText;
  if (via == "google" || via == "apple") address += "&via=" + via;
  return address;
}

void start(const std::string& via) {
  if (!API::base())
    throw HubError("Signing in in the browser needs the QuorDSP server. Use your email here.", "local");
  std::string verifier = verifierFor(crypto::randomBytes(32));
  {
    std::lock_guard lock(pending().mutex);
    pending().verifier = verifier;
  }
  if (platform::Workspace* w = platform::services().workspace) w->open(pageAddress(challenge(verifier), via));
}

std::optional<std::string> finish(const std::string& url) {
  auto callback = split(url);
  if (!callback || callback->host != "signin" || !callback->query) return std::nullopt;
  auto code = codeItem(*callback->query);
  if (!code) return std::nullopt;

  auto verifier = storedVerifier();
  if (!verifier)
    throw HubError("That sign in started in another Hub. Press Continue in the Hub again.", "web");

  Json reply = API::call("POST", "/auth/hub/finish", Json{{"code", *code}, {"verifier", *verifier}});
  auto ticket = json::optString(reply, "ticket");
  if (json::optBool(reply, "mfa") == true && ticket) {
    clearIfStill(*verifier);
    return ticket;
  }
  if (auto token = json::optString(reply, "token")) {
    clearIfStill(*verifier);
    Store::setToken(*token);
    return std::nullopt;
  }
  throw HubError("Couldn’t sign in. Try again.", "web");
}

}  // namespace hub::WebSignIn
