/*
 * Carries out the account requests of the Hub. The account functions build a JSON body and pass it
 * to call(), which sends it through remote() with curl or hands it to the in-process mock,
 * depending on base(). Store holds the session token they share: remote() reads it for the
 * authorization header, a successful sign-in or sign-up writes it, and logout or a 401 clears it.
 * Failures travel as HubError, whose code tells callers such as me() what kind of failure it was.
 */
#include "account/API.h"

#include <curl/curl.h>

#include <memory>

#include "account/Mock.h"
#include "plugins/Scan.h"
#include "state/Store.h"
#include "util/Config.h"
#include "util/Curl.h"
#include "util/Info.h"

namespace hub::API {
namespace {

constexpr long timeoutSeconds = 60;
constexpr long maxRedirects = 10;

const char* const offlineMessage = "Can’t reach QuorDSP. Check your connection.";

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// curl_slist_append returns the head of the list, which is the same pointer as before unless the
// list was empty. The old pointer is therefore released before reset(): a plain reset(next) would
// free the very list it is about to own. On failure curl leaves the list as it was, and the
// unique_ptr still frees it.
void append(HeaderList& list, const std::string& header) {
  curl_slist* next = curl_slist_append(list.get(), header.c_str());
  if (!next) throw HubError(offlineMessage, "offline");
  list.release();
  list.reset(next);
}

// curl may deliver a body in several pieces, so each one is appended. Returning a number other
// than size * count would make curl abort the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Only an object or an array counts as a reply; anything else reads as an empty object.
Json replyValue(const std::string& body) {
  auto parsed = json::parse(body);
  if (parsed && (parsed->is_object() || parsed->is_array())) return std::move(*parsed);
  return Json::object();
}

std::optional<std::string> computeBase() {
  const std::string& setting = Config::api();
  if (setting == "local") return std::nullopt;
  if (!setting.empty() && setting.back() == '/') return setting.substr(0, setting.size() - 1);
  return setting;
}

}  // namespace

const std::optional<std::string>& base() {
  // Computed on first use and then kept, so a later change of the setting has no effect in the
  // running process.
  static const std::optional<std::string> b = computeBase();
  return b;
}

Json remote(const std::string& method, const std::string& path, const std::optional<Json>& body) {
  // Serialised before anything is sent, so a body that is not valid JSON text sends nothing.
  std::optional<std::string> payload;
  if (body) payload = json::write(*body);

  curl::Easy easy = curl::easy(maxRedirects);
  if (!easy) throw HubError(offlineMessage, "offline");
  CURL* c = easy.get();

  const std::string url = base().value_or("") + path;
  HeaderList headers;
  append(headers, "content-type: application/json");
  if (auto token = Store::token()) append(headers, "authorization: Bearer " + *token);
  // curl would otherwise wait for "100 Continue" before sending larger bodies.
  append(headers, "Expect:");

  std::string received;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // curl keeps the pointer to the header list and does not copy it, so headers must live until the
  // transfer has ended.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);

  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    // A POST without a body still announces its empty length, as servers expect.
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload ? payload->size() : 0));
    // The body is not copied either: payload has to stay alive and unchanged until
    // curl_easy_perform returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload ? payload->c_str() : "");
  } else {
    // This replaces only the verb. With a payload curl still sends the body as it would for a
    // POST, but under the given method name.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (payload) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload->c_str());
    }
  }

  if (curl_easy_perform(c) != CURLE_OK) throw HubError(offlineMessage, "offline");

  long status = 0;
  // Status 0 lies outside 200 to 299, so a missing status ends as the error "http-0" and not as a
  // success.
  if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;

  Json reply = replyValue(received);
  std::optional<std::string> serverMessage = json::optString(reply, "error");

  // A 401 from the login route means refused credentials, not an ended session, so it leaves the
  // stored token alone and falls through to the general error below.
  if (status == 401 && path != "/auth/login") {
    Store::setToken(std::nullopt);
    throw HubError(serverMessage.value_or("Please sign in again."), "auth");
  }
  if (status >= 200 && status <= 299) return reply;

  const std::string n = std::to_string(status);
  // The server's own words and code win. A 404 without them gives "Something went wrong (404)."
  // and the code "http-404".
  throw HubError(serverMessage.value_or("Something went wrong (" + n + ")."),
                 json::optString(reply, "code").value_or("http-" + n));
}

Json call(const std::string& method, const std::string& path, const std::optional<Json>& body) {
  if (base()) return remote(method, path, body);
  return Mock::handle(method, path, body, Store::token());
}

std::optional<Json> login(const std::string& email, const std::string& password) {
  Json reply = call("POST", "/auth/login", Json{{"email", email}, {"password", password}, {"twoStep", true}});
  auto ticket = json::optString(reply, "ticket");
  // The second step is checked before the token, and nothing is stored for it: the caller passes
  // the ticket on to mfa(), which stores the token.
  if (json::optBool(reply, "mfa") == true && ticket) return Json{{"mfa", true}, {"ticket", *ticket}};
  if (auto token = json::optString(reply, "token")) {
    Store::setToken(*token);
    return std::nullopt;
  }
  throw HubError("Wrong email or password.", "login");
}

void mfa(const std::string& ticket, const std::string& code) {
  Json reply = call("POST", "/auth/2fa/verify", Json{{"ticket", ticket}, {"code", code}});
  auto token = json::optString(reply, "token");
  if (!token) throw HubError("That code didn’t work. Check the app and try again.", "mfa");
  Store::setToken(*token);
}

void signup(const std::string& name, const std::string& email, const std::string& password) {
  Json reply = call("POST", "/auth/signup", Json{{"name", name}, {"email", email}, {"password", password}});
  auto token = json::optString(reply, "token");
  if (!token) throw HubError("Couldn’t create the account.", "signup");
  Store::setToken(*token);
}

void logout() {
  if (Store::token()) {
    // Signing out must work offline too: the server's answer changes nothing here.
    try {
      call("POST", "/auth/logout", std::nullopt);
    } catch (...) {
    }
  }
  // Cleared after the call, because the request needs the token to name the session it ends.
  Store::setToken(std::nullopt);
}

std::optional<Json> me() {
  if (!Store::token()) return std::nullopt;
  try {
    Json reply = call("GET", "/me", std::nullopt);
    if (reply.is_object()) return reply;
    return std::nullopt;
  } catch (const HubError& e) {
    // Only "auth" means signed out. Other errors, such as "offline", go on to the caller so that a
    // lost connection is not mistaken for a sign-out.
    if (e.code == "auth") return std::nullopt;
    throw;
  }
}

Json catalog() {
  Json reply = call("GET", "/catalog", std::nullopt);
  return json::isArrayOfObjects(reply) ? reply : Json::array();
}

std::optional<Json> hubUpdate() {
  Json reply = call("GET", "/hub", std::nullopt);
  auto version = json::optString(reply, "version");
  auto url = json::optString(reply, "url");
  // A release without a version, or whose address is not https, is treated as no update.
  if (!version || !url || !url->starts_with("https://")) return std::nullopt;
  if (Scan::cmp(*version, runningVersion()) > 0) return reply;
  return std::nullopt;
}

std::string runningVersion() {
  return json::string(Info::dictionary(), "CFBundleShortVersionString", "0");
}

}  // namespace hub::API
