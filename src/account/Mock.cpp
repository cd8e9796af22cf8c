/*
 * Plays the part of the account server inside the process. handle() takes its locks, loads the
 * accounts file, splits it into users (keyed by normalised email) and sessions (token to email),
 * and runs the code for one route. Those routes edit the loaded copies, and the changes last only
 * if saveAccounts() then writes them back; a route that throws leaves the file as it was. The
 * catalogue and release come from JSON files in the dev folder. A Host set through hostAt() moves
 * these folders and changes the package addresses.
 */
#include "account/Mock.h"

#include <glib.h>
#include <openssl/evp.h>
#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

#include "state/Paths.h"
#include "state/Store.h"
#include "util/Crypto.h"
#include "util/Files.h"
#include "util/Info.h"

namespace hub::Mock {
namespace fs = std::filesystem;

namespace {

constexpr const char* accountsName = "mock-accounts.json";
// The count is not stored with the user records, so changing it would make the existing hashes
// stop matching their passwords.
constexpr int pbkdf2Iterations = 100000;
constexpr const char* mfaCode = "730914";
// verify() cuts this prefix off with substr(4), so its length and that number must change
// together.
constexpr const char* ticketPrefix = "mfa.";

struct Hosting {
  std::mutex mutex;
  std::optional<Host> host;
};

Hosting& hosting() {
  static Hosting h;
  return h;
}

// Returns a copy, so callers can go on using it after the mutex is released.
std::optional<Host> currentHost() {
  std::lock_guard lock(hosting().mutex);
  return hosting().host;
}

fs::path devFolder() {
  if (auto h = currentHost()) return h->dev;
  return Paths::dev();
}

// Each call reads and rewrites the whole accounts file, so concurrent calls in one process
// would otherwise lose each other's changes.
std::mutex& handleMutex() {
  static std::mutex m;
  return m;
}

fs::path accountsFolder() {
  return currentHost() ? currentHost()->data : Store::dir();
}

// A missing or unparsable file reads as an empty object, so the first sign-up needs no prepared
// file.
Json readAccounts() {
  std::optional<Json> file;
  if (auto h = currentHost()) {
    if (auto text = files::read(h->data / accountsName)) file = json::parse(*text);
  } else {
    file = Store::read(accountsName);
  }
  return file && file->is_object() ? *file : Json::object();
}

// accounts is a copy of what was read, so other top-level keys in the file survive the rewrite. If
// the value cannot be written as JSON, the function returns before it touches the old file.
void saveAccounts(Json accounts, const Json& users, const Json& sessions) {
  accounts["users"] = users;
  accounts["sessions"] = sessions;
  std::string text;
  try {
    text = json::writePretty(accounts);
  } catch (const Json::exception&) {
    return;
  }
  const fs::path folder = accountsFolder();
  // The file holds password hashes and live session tokens: owner only.
  files::writeAtomically(folder / accountsName, text, fs::perms::owner_read | fs::perms::owner_write);
}

icu::UnicodeString unicode(const std::string& utf8) {
  return icu::UnicodeString::fromUTF8(utf8);
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The space separator category includes the no-break space but not line breaks, which are control
// characters.
bool isBlank(UChar32 c) {
  return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// Moves by whole code points, so a surrogate pair is never cut in half. For a tab, a space, "a b"
// and a final space, start stops at 2 and end at 5, which leaves "a b"; text made only of blanks
// becomes empty.
icu::UnicodeString trimBlanks(const icu::UnicodeString& s) {
  int32_t start = 0;
  int32_t end = s.length();
  while (start < end && isBlank(s.char32At(start))) start = s.moveIndex32(start, 1);
  while (end > start) {
    int32_t prev = s.moveIndex32(end, -1);
    if (!isBlank(s.char32At(prev))) break;
    end = prev;
  }
  return icu::UnicodeString(s, start, end - start);
}

HubError authError() {
  return HubError("Please sign in again.", "auth");
}

// A token counts only while its email still has a user record. The email returned is therefore a
// key of users, and handle() can index users with it without creating an entry.
std::string signedInEmail(const Json& users, const Json& sessions, const std::optional<std::string>& token) {
  if (!token) throw authError();
  auto email = json::optString(sessions, *token);
  if (!email || !json::find(users, *email)) throw authError();
  return *email;
}

std::string fileUrl(const fs::path& file) {
  // GLib returns null for a path that is not absolute; the fallback then joins the text without
  // escaping it.
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr), g_free);
  return uri ? std::string(uri.get()) : "file://" + file.string();
}

// Bare package names percent-encoded as one path below the host's package address.
std::string hostedUrl(const std::string& packageBase, const std::string& name) {
  // The slash is listed as allowed, so folders in a name stay separate: "a b/c.zip" becomes
  // "a%20b/c.zip".
  std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(name.c_str(), "/", FALSE), g_free);
  return packageBase + "/" + (escaped ? escaped.get() : name);
}

Json signup(const Json& body, const std::string& email, const std::string& password, Json& users,
            Json& sessions) {
  if (!emailLooksRight(email)) throw HubError("That email doesn’t look right.", "email");
  // Counts what a reader sees as characters, not bytes: four letters "é" take eight bytes in UTF-8
  // but count as 4 and are refused.
  if (characters(password) < 8) throw HubError("Use at least 8 characters for the password.", "password");
  if (json::find(users, email))
    throw HubError("There’s already an account with this email. Sign in instead.", "exists");
  std::string salt = random(16);
  std::string name = utf8(trimBlanks(unicode(json::string(body, "name"))));
  if (name.empty()) name = email.substr(0, email.find('@'));
  Json user = {{"name", name}, {"email", email}, {"salt", salt}, {"hash", hash(password, salt)}};
  users[email] = user;
  std::string token = random(24);
  sessions[token] = email;
  return Json{{"token", token}, {"user", pub(user)}};
}

Json login(const std::string& email, const std::string& password, Json& sessions, const Json& users) {
  const Json* user = json::find(users, email);
  auto salt = user ? json::optString(*user, "salt") : std::nullopt;
  auto stored = user ? json::optString(*user, "hash") : std::nullopt;
  // An unknown email, an incomplete record and a wrong password give the same answer.
  if (!salt || !stored || hash(password, *salt) != *stored)
    throw HubError("Wrong email or password.", "login");
  // An address containing "+2fa" tries out the two-step path. The password has been checked by
  // now, but no session is made until verify() accepts the code.
  if (email.find("+2fa") != std::string::npos) return Json{{"mfa", true}, {"ticket", ticketPrefix + email}};
  std::string token = random(24);
  sessions[token] = email;
  return Json{{"token", token}, {"user", pub(*user)}};
}

Json verify(const Json& body, Json& sessions, const Json& users) {
  std::string ticket = json::string(body, "ticket");
  std::string email = ticket.starts_with(ticketPrefix) ? ticket.substr(4) : std::string();
  const Json* user = ticket.starts_with(ticketPrefix) ? json::find(users, email) : nullptr;
  if (!user) throw HubError("That sign in has expired. Enter your email and password again.", "http-410");
  std::string code = json::string(body, "code");
  // Codes are often typed in groups, so "123 456" is compared as "123456".
  std::erase(code, ' ');
  if (code != mfaCode) throw HubError("That code didn’t work. Check the app and try again.", "http-403");
  std::string token = random(24);
  sessions[token] = email;
  return Json{{"token", token}, {"user", pub(*user)}};
}

Json release() {
  auto text = files::read(devFolder() / "hub.json");
  auto parsed = text ? json::parse(*text) : std::nullopt;
  return parsed ? *parsed : Json::object();
}

}  // namespace

void hostAt(Host host) {
  std::lock_guard lock(hosting().mutex);
  hosting().host = std::move(host);
}

Json handle(const std::string& method, const std::string& path, const std::optional<Json>& body,
            const std::optional<std::string>& token) {
  // Taken before the file lock and held, like it, until the reply is ready, so that reading,
  // changing and saving form one step.
  std::lock_guard lock(handleMutex());
  // Other processes (the app, the command line, the developer server) share the file.
  files::FileLock shared(accountsFolder() / (std::string(accountsName) + ".lock"));
  files::sweepTemporaries(accountsFolder() / accountsName);
  Json accounts = readAccounts();
  // These are separate copies, not views into accounts; saveAccounts() has to put them back.
  Json users = json::object(accounts, "users");
  Json sessions = json::object(accounts, "sessions");
  const Json request = body && body->is_object() ? *body : Json::object();
  const std::string email = normaliseEmail(json::string(request, "email"));
  const std::string password = json::string(request, "password");

  if (method == "POST" && path == "/auth/signup") {
    Json reply = signup(request, email, password, users, sessions);
    saveAccounts(accounts, users, sessions);
    return reply;
  }
  if (method == "POST" && path == "/auth/login") {
    Json reply = login(email, password, sessions, users);
    // Without a token in the reply login() has added no session, so there is nothing to save.
    if (reply.contains("token")) saveAccounts(accounts, users, sessions);
    return reply;
  }
  if (method == "POST" && path == "/auth/2fa/verify") {
    Json reply = verify(request, sessions, users);
    saveAccounts(accounts, users, sessions);
    return reply;
  }
  if (method == "POST" && path == "/auth/logout") {
    // Erasing an unknown token does nothing, so signing out twice succeeds.
    if (token) sessions.erase(*token);
    saveAccounts(accounts, users, sessions);
    return Json::object();
  }
  if (method == "GET" && path == "/me") {
    return pub(users[signedInEmail(users, sessions, token)]);
  }
  if (method == "GET" && path == "/catalog") {
    signedInEmail(users, sessions, token);
    return catalog();
  }
  if (method == "GET" && path == "/hub") return release();
  throw HubError("Not found: " + method + " " + path, "http-404");
}

Json catalog() {
  auto text = files::read(devFolder() / "catalog.json");
  auto parsed = text ? json::parse(*text) : std::nullopt;
  if (!parsed || !json::isArrayOfObjects(*parsed)) return Json::array();
  const auto host = currentHost();
  Json out = Json::array();
  for (Json product : *parsed) {
    Json formats = json::object(product, "formats");
    for (auto& [fmt, entry] : formats.items()) {
      auto url = json::optString(entry, "url");
      // A colon marks a complete address, which is kept as it is. Only bare names, such as
      // "Synth.zip", are turned into an address here.
      if (!url || url->find(':') != std::string::npos) continue;
      entry["url"] =
          host && !host->packageBase.empty() ? hostedUrl(host->packageBase, *url) : fileUrl(package(*url));
    }
    product["formats"] = std::move(formats);
    out.push_back(std::move(product));
  }
  return out;
}

// Looks in the dev folder first, then in the data folder, then falls back to the configured root.
// The last two returns do not check that the file exists, so callers can receive a path to
// nothing. The error_code form of exists() keeps a file system error from throwing.
fs::path package(const std::string& name) {
  std::error_code ec;
  fs::path inDev = devFolder() / name;
  if (fs::exists(inDev, ec)) return inDev;
  fs::path inData = Store::dir() / "dev" / name;
  if (fs::exists(inData, ec)) return inData;
  if (auto root = json::optString(Info::dictionary(), "QuorDevRoot")) return fs::path(*root) / "dev" / name;
  return inDev;
}

std::string random(std::size_t n) {
  return crypto::hex(crypto::randomBytes(n));
}

// The salt goes in as its hex text, not decoded to bytes. The result is 64 hex digits, compared as
// text in login().
std::string hash(const std::string& password, const std::string& salt) {
  unsigned char key[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        pbkdf2Iterations, EVP_sha256(), sizeof key, key) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return crypto::hex(std::string_view(reinterpret_cast<const char*>(key), sizeof key));
}

Json pub(const Json& user) {
  // A hand-edited record without a name or email still answers, with empty text.
  return Json{{"name", json::string(user, "name")}, {"email", json::string(user, "email")}};
}

std::string normaliseEmail(const std::string& email) {
  icu::UnicodeString s = trimBlanks(unicode(email));
  // The root locale keeps the result the same on every system; Turkish rules, for example, would
  // lower "I" to a dotless letter. The result is the key in users, so sign-up and sign-in must
  // both pass through here, as they do in handle().
  s.toLower(icu::Locale::getRoot());
  return utf8(s);
}

bool emailLooksRight(const std::string& normalised) {
  UErrorCode status = U_ZERO_ERROR;
  // The whole text must match: "$" would also match before a final line break.
  static const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8("[^@\\s]+@[^@\\s]+\\.[^@\\s]+");
  icu::RegexMatcher matcher(pattern, unicode(normalised), 0, status);
  if (U_FAILURE(status)) return false;
  bool whole = matcher.matches(status);
  return U_SUCCESS(status) && whole;
}

std::size_t characters(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString s = unicode(text);
  // Without a break iterator the count falls back to code points, where a letter with a separate
  // combining accent counts as 2 and not 1.
  if (U_FAILURE(status) || !it) return static_cast<std::size_t>(s.countChar32());
  it->setText(s);
  std::size_t count = 0;
  // first() stands at boundary 0 and is not counted. Each next() ends one character: "abc" gives
  // boundaries 1, 2 and 3, then DONE, so 3; empty text gives 0.
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

}  // namespace hub::Mock
