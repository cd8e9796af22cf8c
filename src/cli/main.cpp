// quorhub: the Hub without a display. "call" speaks the page's protocol; the other commands
// are the same calls dressed for people.

#include <glib.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Session.h"
#include "platform/linux/Linux.h"
#include "plugins/Scan.h"

namespace {

using hub::Json;
using hub::cli::Session;
namespace json = hub::json;

constexpr const char* usageText = R"(Usage: quorhub COMMAND [ARGUMENTS]

The QuorDSP Hub without its window, through the same bridge its page talks to.

Commands:
  call BODY [BODY...]         Send each request body (JSON text, as the page posts it) and
                              print each reply as one line of JSON. Events emitted meanwhile
                              are printed as {"event", "data"} lines on standard error.
  signup NAME EMAIL [PASSWORD]
                              Create an account and sign in with it.
  signin EMAIL [PASSWORD]     Sign in. Both ask for the password when it is left out (a
                              password given here shows in the process list), and signin
                              for the two-step code when the account has one.
  signout                     Sign out.
  library                     Show the catalogue beside what is installed on this computer.
  settings                    Show the settings.
  settings set KEY VALUE      Change one setting. VALUE is read as JSON, else as text.
  --help                      Show this help.

Environment:
  QUOR_API    the API base URL, or "local" to answer every call inside the Hub
  QUOR_SITE   the website base URL, where the product feed lives
)";

int usageError(const std::string& problem) {
  std::cerr << "quorhub: " << problem << "\nTry “quorhub --help”.\n";
  return 2;
}

std::filesystem::path hubExecutable() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path("/usr/bin") : self.parent_path()) / "quordsp-hub";
}

bool ok(const Json& reply) {
  return json::optBool(reply, "ok").value_or(false);
}

int failed(const Json& reply) {
  std::cerr << json::string(reply, "error", "Something went wrong.") << '\n';
  return 1;
}

// Echo stays off only while a password is typed, and comes back even on Ctrl+C.
termios savedTerminal;
volatile std::sig_atomic_t echoOff = 0;

void restoreEchoAndStop(int signal) {
  if (echoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

class NoEcho {
 public:
  NoEcho() {
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::signal(SIGINT, restoreEchoAndStop);
    std::signal(SIGTERM, restoreEchoAndStop);
    echoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    if (!echoOff) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    echoOff = 0;
    std::cerr << '\n';
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;
};

std::optional<std::string> prompt(const std::string& text, bool secret) {
  std::cerr << text << std::flush;
  std::string answer;
  bool got = false;
  {
    std::optional<NoEcho> quiet;
    if (secret) quiet.emplace();
    got = static_cast<bool>(std::getline(std::cin, answer));
  }
  if (!got) return std::nullopt;
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

/// Argument i, or the password typed at a prompt without echo when it is left out.
std::optional<std::string> passwordAt(const std::vector<std::string>& a, std::size_t i) {
  if (i < a.size()) return a[i];
  if (auto typed = prompt("Password: ", true)) return typed;
  std::cerr << "No password given.\n";
  return std::nullopt;
}

// ---- call ------------------------------------------------------------------------------

int call(const std::vector<std::string>& bodies) {
  if (bodies.empty()) return usageError("“call” needs at least one request body.");
  Session session([](const Json& event) { std::cerr << hub::cli::line(event) << std::endl; });
  for (const std::string& text : bodies) {
    // Text that is not JSON is what a page posting a bare string would send.
    Json body = json::parse(text).value_or(Json(text));
    std::cout << hub::cli::line(session.send(body)) << std::endl;
  }
  session.settle();
  return 0;
}

// ---- account ---------------------------------------------------------------------------

int signup(const std::vector<std::string>& a) {
  if (a.size() < 2 || a.size() > 3) return usageError("“signup” needs a name, an email and, optionally, a password.");
  auto password = passwordAt(a, 2);
  if (!password) return 1;
  Session session;
  Json reply = session.send(hub::cli::request("signup", Json::array({a[0], a[1], *password})));
  if (!ok(reply)) return failed(reply);
  std::cout << "Account created. Signed in as " << a[1] << ".\n";
  return 0;
}

int signin(const std::vector<std::string>& a) {
  if (a.empty() || a.size() > 2) return usageError("“signin” needs an email and, optionally, a password.");
  auto password = passwordAt(a, 1);
  if (!password) return 1;
  Session session;
  Json reply = session.send(hub::cli::request("login", Json::array({a[0], *password})));
  if (!ok(reply)) return failed(reply);
  const Json* data = json::find(reply, "data");
  if (data && json::optBool(*data, "mfa").value_or(false)) {
    auto code = prompt("Two-step code: ", false);
    if (!code) {
      std::cerr << "No two-step code given.\n";
      return 1;
    }
    reply = session.send(hub::cli::request("mfa", Json::array({json::string(*data, "ticket"), *code})));
    if (!ok(reply)) return failed(reply);
  }
  std::cout << "Signed in as " << a[0] << ".\n";
  return 0;
}

int signout(const std::vector<std::string>& a) {
  if (!a.empty()) return usageError("“signout” takes no arguments.");
  Session session;
  Json reply = session.send(hub::cli::request("logout"));
  if (!ok(reply)) return failed(reply);
  std::cout << "Signed out.\n";
  return 0;
}

// ---- library ---------------------------------------------------------------------------

std::size_t width(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text.size();
  return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

std::string shown(const Json* value) {
  if (!value || value->is_null()) return "";
  if (value->is_string()) return value->get<std::string>();
  return hub::cli::line(*value);
}

std::string installedText(const Json& installed) {
  if (!installed.is_object()) return "—";
  std::string formats;
  const Json pathsByFormat = json::object(installed, "formats");
  for (const auto& f : hub::Scan::formats()) {
    if (!json::find(pathsByFormat, f.id)) continue;
    if (!formats.empty()) formats += ", ";
    std::string id = f.id;
    for (char& c : id) c = g_ascii_toupper(c);
    formats += id;
  }
  std::string text = json::string(installed, "version", "0");
  if (!formats.empty()) text += " (" + formats + ")";
  return text;
}

void printTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], width(row[i]));
    }
  for (const auto& row : rows) {
    std::string out;
    for (std::size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      if (i + 1 < row.size()) out += std::string(widths[i] - width(row[i]) + 2, ' ');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    std::cout << out << '\n';
  }
}

int library(const std::vector<std::string>& a) {
  if (!a.empty()) return usageError("“library” takes no arguments.");
  Session session;
  Json reply = session.send(hub::cli::request("library"));
  if (!ok(reply)) return failed(reply);
  const Json* lib = json::find(reply, "data");
  if (!lib || !lib->is_object()) {
    std::cerr << "Not signed in. Sign in with “quorhub signin EMAIL”.\n";
    return 1;
  }
  const Json me = json::object(*lib, "me");
  const std::string name = json::string(me, "name"), email = json::string(me, "email");
  std::cout << "Signed in as "
            << (name.empty()    ? email
                : email.empty() ? name
                                : name + " <" + email + ">")
            << "\n\n";

  const Json plugins = json::objects(*lib, "plugins");
  if (plugins.empty()) {
    std::cout << "The catalogue is empty.\n";
  } else {
    std::vector<std::vector<std::string>> rows{{"NAME", "SUB-TITLE", "PRICE", "INSTALLED", ""}};
    for (const Json& p : plugins) {
      const Json* installed = json::find(p, "installed");
      std::string note;
      if (installed && installed->is_object() &&
          hub::Scan::cmp(json::optString(p, "version"), json::optString(*installed, "version")) > 0)
        note = "update available";
      rows.push_back({json::string(p, "name", json::string(p, "id")), json::string(p, "sub"),
                      shown(json::find(p, "price")), installedText(installed ? *installed : Json()), note});
    }
    printTable(rows);
  }
  if (const Json* bundle = json::find(*lib, "bundle"); bundle && bundle->is_object()) {
    std::string offer = json::string(*bundle, "name");
    for (const std::string& part :
         {json::string(*bundle, "sub"), shown(json::find(*bundle, "price")), json::string(*bundle, "url")})
      if (!part.empty()) offer += " — " + part;
    std::cout << "\nBundle: " << offer << '\n';
  }
  return 0;
}

// ---- settings --------------------------------------------------------------------------

int settings(const std::vector<std::string>& a) {
  Json body;
  if (a.empty()) {
    body = hub::cli::request("settings");
  } else if (a.size() == 3 && a[0] == "set") {
    Json value = json::parse(a[2]).value_or(Json(a[2]));
    body = hub::cli::request("setSettings", Json::array({Json{{a[1], value}}}));
  } else {
    return usageError("use “settings” or “settings set KEY VALUE”.");
  }
  Session session;
  Json reply = session.send(body);
  if (!ok(reply)) return failed(reply);
  const Json* data = json::find(reply, "data");
  std::cout << (data ? data->dump(2, ' ', false, Json::error_handler_t::replace) : "null") << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (args.empty()) {
    std::cerr << usageText;
    return 2;
  }
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << usageText;
    return 0;
  }

  hub::platform::install(hub::platform::linux_::headlessServices(hubExecutable().string()));
  if (command == "call") return call(args);
  if (command == "signup") return signup(args);
  if (command == "signin") return signin(args);
  if (command == "signout") return signout(args);
  if (command == "library") return library(args);
  if (command == "settings") return settings(args);
  return usageError("unknown command “" + command + "”.");
}
