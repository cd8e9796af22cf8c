/*
 * Answers account, sign-in, package and web site requests on the loopback address. The constructor
 * registers the route table; bind() must then succeed before run(), because it takes the port,
 * fixes origin_ and passes it to Mock, while run() seeds the demo accounts and blocks until
 * stop(). File handlers look in the data, dev or root folder and fall back to account(), which
 * hands the request to Mock and turns a HubError into a JSON error. For browser sign-in,
 * signInPage issues a code that finishSignIn redeems. Connections are served on separate threads,
 * so handlers can overlap.
 */
#include "DevServer.h"

#include <glib.h>
#include <openssl/crypto.h>
#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "account/HubError.h"
#include "account/Mock.h"
#include "account/WebSignIn.h"

namespace hub::devserver {
namespace {

// 1,048,576 bytes (1 MiB); the library refuses a larger body before a handler sees it.
constexpr size_t maxRequestBody = 1 << 20;
// Peers that connect and send nothing, or send their headers a byte at a time, each hold a
// thread; with a thread for every connection they cannot keep others waiting. Time-outs end
// the idle ones; the cap only guards the machine.
constexpr size_t maxConnections = 4096;
// Also used as the write time-out, so a client that stops reading is dropped after the same five
// seconds.
constexpr time_t readTimeoutSeconds = 5;
constexpr time_t keepAliveSeconds = 5;

// Holds no queue: each connection gets a detached thread, and running_ counts those not yet
// finished. At the limit enqueue() blocks the accepting thread, so further clients wait in the
// socket's backlog.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_ < maxConnections; });
    // Counted before the thread exists, so shutdown() cannot see zero while a connection is being
    // handed over.
    ++running_;
    lock.unlock();
    try {
      std::thread([this, fn = std::move(fn)] {
        fn();
        done();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the connection is served on the listener's own.
      fn();
      done();
    }
  }
  // The detached threads use this object's mutex and counter, and the library destroys the queue
  // after this call, so it must not return until the last of them is done.
  void shutdown() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void done() {
    std::lock_guard lock(mutex_);
    --running_;
    // Notified with the mutex held: a waiting shutdown() can only go on, and the object be
    // destroyed, once this thread has finished with changed_.
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t running_ = 0;
};
constexpr size_t chunkSize = 64 * 1024;

// The scheme is compared without regard to case, so "bearer abc" gives "abc". A header of just
// "Bearer " is 7 characters, not more than n, and counts as no token.
std::optional<std::string> bearer(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  constexpr size_t n = 7;  // "Bearer "
  if (h.size() > n && ::strncasecmp(h.c_str(), "Bearer ", n) == 0) return h.substr(n);
  return std::nullopt;
}

void sendError(httplib::Response& res, int status, const std::string& message, const std::string& code) {
  sendJson(res, status, Json{{"error", message}, {"code", code}});
}

void sendError(httplib::Response& res, const HubError& e) {
  sendError(res, statusFor(e.code), e.message, e.code);
}

// Empty means no body; anything that is not JSON is refused before it reaches the logic.
bool readBody(const httplib::Request& req, httplib::Response& res, std::optional<Json>& body) {
  // Returns true with body left unset. When the result is false the 400 is already in res, and the
  // handler has only to return.
  if (req.body.empty()) return true;
  body = json::parse(req.body);
  if (body) return true;
  sendError(res, 400, "The request body isn’t JSON.", "http-400");
  return false;
}

std::string mimeType(const fs::path& file) {
  static const std::map<std::string, std::string> types = {{".html", "text/html; charset=utf-8"},
                                                           {".htm", "text/html; charset=utf-8"},
                                                           {".css", "text/css; charset=utf-8"},
                                                           {".js", "text/javascript; charset=utf-8"},
                                                           {".json", "application/json"},
                                                           {".txt", "text/plain; charset=utf-8"},
                                                           {".png", "image/png"},
                                                           {".jpg", "image/jpeg"},
                                                           {".svg", "image/svg+xml"},
                                                           {".ico", "image/x-icon"},
                                                           {".mp3", "audio/mpeg"},
                                                           {".zip", "application/zip"}};
  // The lookup is case-sensitive: "a.png" gives image/png, "A.PNG" the generic binary type.
  auto it = types.find(file.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Both kinds of quote are escaped too, so the result can stand inside an attribute value as well
// as in text.
std::string escapeHtml(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// What the Hub sends as "hub": an S256 challenge, 43 characters of URL-safe Base64.
bool isChallenge(const std::string& s) {
  // A SHA-256 hash has 256 bits and each Base64 character carries 6, which takes 43 characters
  // when the padding is left off.
  if (s.size() != 43) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

// CRYPTO_memcmp takes the same time wherever the first difference lies. It reads a.size() bytes
// from both strings, so the lengths have to be compared first.
bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Only the title is escaped here; body goes in as markup, so callers must escape any request text
// they put into it.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
         escapeHtml(title) +
         "</title><style>body{font:16px/1.5 system-ui,sans-serif;background:#111214;color:#eceef2;"
         "display:grid;place-items:center;min-height:100vh;margin:0}main{max-width:28rem;padding:2rem}"
         "a.button{display:inline-block;padding:.6rem 1.2rem;border-radius:.6rem;background:#eceef2;"
         "color:#111214;text-decoration:none;font-weight:600}</style></head><body><main>" +
         body + "</main></body></html>\n";
}

std::string withTwoStep(const std::string& email) {
  size_t at = email.find('@');
  return at == std::string::npos ? email + "+2fa" : email.substr(0, at) + "+2fa" + email.substr(at);
}

}  // namespace

// Maps an error code to an HTTP status. "http-404" gives 404; "http-700" is out of range and
// "http-x" makes stoi throw, so both end at the general 400, as do codes not listed here.
int statusFor(const std::string& code) {
  if (code == "auth" || code == "login") return 401;
  if (code == "email" || code == "password") return 422;
  if (code == "exists") return 409;
  if (code.starts_with("http-")) {
    try {
      int n = std::stoi(code.substr(5));
      if (n >= 400 && n <= 599) return n;
    } catch (const std::exception&) {
    }
  }
  return 400;
}

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(json::write(body), "application/json");
}

std::string hostedUrl(const std::string& base, const std::string& name) {
  // Slashes are kept so that subfolders survive, and other reserved or non-ASCII characters are
  // percent-encoded: "a/My Plug.zip" becomes "a/My%20Plug.zip". The buffer comes from GLib and has
  // to go back through g_free.
  std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(name.c_str(), "/", FALSE), g_free);
  return base + "/" + (escaped ? escaped.get() : name);
}

// Until every check has passed res is left untouched, so after false the caller can try another
// folder or let account() answer.
bool serveFile(httplib::Response& res, const fs::path& folder, const std::string& relative, Ending ending) {
  fs::path rel(relative);
  // Joining an absolute path to base would discard base altogether, so such a path is refused
  // before the join.
  if (relative.empty() || rel.is_absolute()) return false;
  for (const auto& part : rel)
    if (part == "..") return false;
  std::error_code ec;
  fs::path base = fs::canonical(folder, ec);
  if (ec) return false;
  // canonical resolves links and fails when the file does not exist, so the comparison below works
  // on the real location.
  fs::path file = fs::canonical(base / rel, ec);
  if (ec || !fs::is_regular_file(file, ec)) return false;
  // A link inside the folder must not lead out of it.
  auto [b, f] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  // The paths are compared part by part, not as text: with base /srv/dev, the file /srv/dev-old/x
  // differs at the second part and is refused, although the text begins the same.
  if (b != base.end()) return false;
  auto size = fs::file_size(file, ec);
  if (ec) return false;
  // Shared because the provider runs after this function has returned and is kept in a copyable
  // std::function, which could not hold the stream itself.
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (!*in) return false;
  // A provider that gives up makes the library close the socket with the body unfinished.
  const size_t cut =
      ending == Ending::dropHalfway ? static_cast<size_t>(size / 2) : static_cast<size_t>(size);
  res.status = 200;
  // The full size is announced even when cut is lower: a 1001-byte file with dropHalfway promises
  // 1001 bytes and stops after 500.
  res.set_content_provider(static_cast<size_t>(size), mimeType(file),
                           [in, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                             if (offset >= cut) return false;
                             // Sends the least of what is asked for, 64 KiB and what is left
                             // before cut. A whole file of 200,000 bytes goes out as three pieces
                             // of 65,536 and one of 3,392.
                             std::string buf(std::min({length, chunkSize, cut - offset}), '\0');
                             // A read that came up short leaves the stream in a failed state, in
                             // which seekg would do nothing.
                             in->clear();
                             in->seekg(static_cast<std::streamoff>(offset));
                             in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                             auto got = in->gcount();
                             // Nothing could be read, for instance because the file shrank after
                             // its size was announced; false ends the response early.
                             if (got <= 0) return false;
                             return sink.write(buf.data(), static_cast<size_t>(got));
                           });
  return true;
}

namespace {

// Both kinds are returned as httplib::Server, from which SSLServer derives, so routes and
// time-outs are set the same way for either.
std::unique_ptr<httplib::Server> makeServer(const Options& o) {
  if (o.tlsCert.empty() && o.tlsKey.empty()) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(o.tlsCert.c_str(), o.tlsKey.c_str());
}

}  // namespace

// makeServer reads options_, so the class must declare options_ before server_: members are
// initialised in declaration order, whatever the order written here.
DevServer::DevServer(Options options) : options_(std::move(options)), server_(makeServer(options_)) {
  install();
}

// The patterns are regular expressions matched against the whole path, and a group such as (.+)
// reaches the handler as req.matches[1]. GET /hub has to stand before the general account route,
// which would otherwise take it, and the site's "/.*" must follow the more specific GET routes.
std::vector<Route> DevServer::routes() {
  // The handlers keep a plain pointer to this object, so it must stay at the same address for as
  // long as the server can call them.
  auto bound = [this](void (DevServer::*fn)(const httplib::Request&, httplib::Response&)) -> Handler {
    return [this, fn](const httplib::Request& req, httplib::Response& res) { (this->*fn)(req, res); };
  };
  // First match wins, in this order.
  return {
      {"GET", "/products\\.json", bound(&DevServer::feed)},
      {"GET", "/signup\\.html", bound(&DevServer::signInPage)},
      {"POST", "/auth/hub/finish", bound(&DevServer::finishSignIn)},
      {"GET", "/packages/(.+)", bound(&DevServer::package)},
      {"GET", "/drop/packages/(.+)", bound(&DevServer::brokenPackage)},
      {"GET", "/redirect/(.+)", bound(&DevServer::redirect)},
      {"GET", "/hub", bound(&DevServer::release)},
      {"*", "/(auth/.*|me|catalog|hub)", bound(&DevServer::account)},
      {"GET", "/.*", bound(&DevServer::site)},
      // Everything else gets the account logic's own "Not found".
      {"*", ".*", bound(&DevServer::account)},
  };
}

void DevServer::install() {
  httplib::Server& s = *server_;
  s.set_payload_max_length(maxRequestBody);
  // The library takes ownership of the returned queue and deletes it when listening ends.
  s.new_task_queue = [] { return new ThreadPerConnection(); };
  s.set_read_timeout(readTimeoutSeconds);
  s.set_write_timeout(readTimeoutSeconds);
  s.set_keep_alive_timeout(keepAliveSeconds);
  // Not the library's SO_REUSEPORT: a second server on a taken port must fail, not share it.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The handlers catch only HubError, so other exceptions that leave them end here as a 500 in the
  // same JSON form.
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    sendError(res, 500, "The developer server failed on this request.", "http-500");
  });
  for (const Route& r : routes()) {
    // The library keeps a separate list for each method, so a "*" route is added to all five;
    // adding them in table order preserves the first-match rule within each list.
    const bool all = r.method == "*";
    if (all || r.method == "GET") s.Get(r.pattern, r.handler);
    if (all || r.method == "POST") s.Post(r.pattern, r.handler);
    if (all || r.method == "PUT") s.Put(r.pattern, r.handler);
    if (all || r.method == "PATCH") s.Patch(r.pattern, r.handler);
    if (all || r.method == "DELETE") s.Delete(r.pattern, r.handler);
  }
}

// Port 0 lets the system choose a free port. Returns the port in use, or -1 on failure, in which
// case origin_ and Mock's settings are not touched.
int DevServer::bind() {
  int port = options_.port;
  if (port == 0)
    port = server_->bind_to_any_port("127.0.0.1");
  else if (!server_->bind_to_port("127.0.0.1", port))
    port = -1;
  if (port <= 0) return -1;
  // Only 127.0.0.1 is bound; "localhost" resolves there and is what certificates name.
  const bool tls = !options_.tlsCert.empty();
  origin_ = (tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port);
  Mock::hostAt({options_.data, options_.dev, origin_ + "/packages"});
  return port;
}

bool DevServer::run() {
  // Requests that arrive meanwhile wait in the listen queue of the bound socket.
  seedDemoAccounts();
  // Seeding is over before the first request is answered, so an early sign-in already finds the
  // demo accounts.
  return server_->listen_after_bind();
}

void DevServer::stop() {
  server_->stop();
}

void DevServer::seedDemoAccounts() {
  // The try block is inside the loop so that a refusal of the first address does not keep the
  // second from being seeded.
  for (const std::string& email : {options_.demoEmail, withTwoStep(options_.demoEmail)}) {
    try {
      Json reply =
          Mock::handle("POST", "/auth/signup",
                       Json{{"name", "Demo Musician"}, {"email", email}, {"password", options_.demoPassword}},
                       std::nullopt);
      // Signing up also signs in; nobody holds that session, so it goes again.
      Mock::handle("POST", "/auth/logout", std::nullopt, json::optString(reply, "token"));
    } catch (const HubError&) {
      // Already there (or a demo address the logic refuses): nothing to seed.
    }
  }
}

// Any answer from Mock goes out as 200; other statuses come from a HubError through statusFor.
// req.path has no query string, so Mock does not see one.
void DevServer::account(const httplib::Request& req, httplib::Response& res) {
  std::optional<Json> body;
  if (!readBody(req, res, body)) return;
  try {
    sendJson(res, 200, Mock::handle(req.method, req.path, body, bearer(req)));
  } catch (const HubError& e) {
    sendError(res, e);
  }
}

void DevServer::feed(const httplib::Request& req, httplib::Response& res) {
  // A products.json in the data folder takes precedence over the one in the site's root.
  if (serveFile(res, options_.data, "products.json") || serveFile(res, options_.root, "products.json"))
    return;
  account(req, res);
}

void DevServer::signInPage(const httplib::Request& req, httplib::Response& res) {
  const std::string challenge = req.get_param_value("hub");
  if (!isChallenge(challenge)) {
    res.status = 400;
    res.set_content(page("Sign in – QuorDSP",
                         "<h1>Start in the Hub</h1><p>This page signs you in to QuorDSP Hub. Open the Hub "
                         "and choose to sign in with the browser.</p>"),
                    "text/html; charset=utf-8");
    return;
  }
  const std::string via = req.get_param_value("via");
  const std::string email = req.has_param("email") ? req.get_param_value("email") : options_.demoEmail;
  // The code is issued together with the challenge and the address, so finishSignIn can check the
  // caller and knows whom to sign in without taking an address from it.
  const std::string callback = "quorhub://signin?code=" + codes_.issue({challenge, email});
  // Only these fixed words reach the page; any other value of via adds nothing.
  std::string provider = via == "google" ? " with Google" : via == "apple" ? " with Apple" : "";
  res.set_content(
      page("Sign in – QuorDSP",
           "<h1>Signed in" + provider + "</h1><p>You are signed in as <b>" + escapeHtml(email) +
               "</b>. Go back to QuorDSP Hub to continue.</p><p><a class=\"button\" id=\"continue\" "
               "href=\"" +
               callback + "\">Open QuorDSP Hub</a></p><script>location.href = \"" + callback +
               "\";</script>"),
      "text/html; charset=utf-8");
}

void DevServer::finishSignIn(const httplib::Request& req, httplib::Response& res) {
  std::optional<Json> body;
  if (!readBody(req, res, body)) return;
  const Json request = body.value_or(Json::object());
  auto grant = codes_.redeem(json::string(request, "code"));
  if (!grant) return sendError(res, 400, "That sign in link has expired. Start again in the Hub.", "code");
  // The challenge came with the page request and the verifier comes only now. Hashing the verifier
  // must give the stored challenge, which ties the code to whoever began the sign-in.
  if (!sameText(WebSignIn::challenge(json::string(request, "verifier")), grant->challenge))
    return sendError(res, 400, "That sign in didn’t start in this Hub. Press Continue in the Hub again.",
                     "verifier");
  try {
    sendJson(
        res, 200,
        Mock::handle("POST", "/auth/login",
                     Json{{"email", grant->email}, {"password", options_.demoPassword}, {"twoStep", true}},
                     std::nullopt));
  } catch (const HubError& e) {
    // Not 401: that would tell the Hub its own session had expired.
    sendError(res, e.code == "login" ? 403 : statusFor(e.code), e.message, e.code);
  }
}

void DevServer::package(const httplib::Request& req, httplib::Response& res) {
  // A name that is not a file in the dev folder goes on to Mock, which supplies the error reply.
  if (!serveFile(res, options_.dev, req.matches[1].str())) account(req, res);
}

void DevServer::brokenPackage(const httplib::Request& req, httplib::Response& res) {
  if (!serveFile(res, options_.dev, req.matches[1].str(), Ending::dropHalfway)) account(req, res);
}

void DevServer::redirect(const httplib::Request& req, httplib::Response& res) {
  // The path arrives decoded; the Location goes out encoded again.
  res.set_redirect(hostedUrl(origin_, req.matches[1].str()), 302);
}

void DevServer::release(const httplib::Request& req, httplib::Response& res) {
  Json record;
  try {
    record = Mock::handle(req.method, req.path, std::nullopt, bearer(req));
  } catch (const HubError& e) {
    return sendError(res, e);
  }
  // A bare package name is one of the dev folder's, offered at this server like the
  // catalogue's archives, so the self-update can run against it over HTTPS.
  const Json* pkg = json::find(record, "pkg");
  auto url = pkg && pkg->is_object() ? json::optString(*pkg, "url") : std::nullopt;
  // "Hub 2.zip" becomes this server's /packages/Hub%202.zip, while a url with a colon is taken as
  // a full address and passed on unchanged.
  if (url && !url->empty() && url->find(':') == std::string::npos)
    record["pkg"]["url"] = hostedUrl(origin_ + "/packages", *url);
  sendJson(res, 200, record);
}

void DevServer::site(const httplib::Request& req, httplib::Response& res) {
  // The route pattern guarantees a leading slash, so substr(1) is valid. "/" becomes index.html
  // and "/help/" becomes help/index.html; "/about" is tried as about and then as about.html.
  std::string rel = req.path.substr(1);
  if (rel.empty() || rel.back() == '/') rel += "index.html";
  if (serveFile(res, options_.root, rel) || serveFile(res, options_.root, rel + ".html")) return;
  account(req, res);
}

}  // namespace hub::devserver
