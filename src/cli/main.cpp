// quorhub: the Hub without a display. "call" speaks the page's protocol; the other commands
// are the same calls dressed for people.

#include <glib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bridge/Bridge.h"
#include "cli/Catalogue.h"
#include "cli/Packages.h"
#include "cli/Session.h"
#include "platform/linux/Linux.h"
#include "plugins/Scan.h"
#include "util/BuildInfo.h"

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
  library [--installed | --updates] [--json]
                              Show the catalogue beside what is installed on this computer:
                              everything, only what is installed, or only what has an update.
                              --json prints the library record as one line of JSON.
  install ID [ID...] [--au] [--vst3]
                              Download, check and install plug-ins, all at once. Without
                              --au or --vst3 the formats of the settings are installed.
  update ID [ID...] | --all   Update these plug-ins, or every one with a newer version.
  remove ID [ID...]           Move plug-ins to the Trash.
  hub-update [--check]        Update the Hub itself, or only say whether there is an update.
  ids [--installed | --updates]
                              Print the product ids of the last library seen, one a line,
                              without asking the server (for shell completion).
  settings                    Show the settings.
  settings set KEY VALUE      Change one setting. VALUE is read as JSON, else as text.
  --version                   Show the Hub's version.
  --help                      Show this help.

install, update, remove and hub-update show a progress bar per plug-in on a terminal and one
line per step elsewhere; --json prints one JSON object per event and per result instead.
Exit status: 0 when everything asked for succeeded, 1 when anything failed (the reason on
standard error), 2 for a usage mistake, 130 when stopped with Ctrl+C.

Environment:
  QUOR_API    the API base URL, or "local" to answer every call inside the Hub
  QUOR_SITE   the website base URL, where the product feed lives
  NO_COLOR    when set, no colour on a terminal
)";

/// The words of a command split into operands and the options it allows; anything else that
/// starts with "-" is a usage mistake ("--" ends the options).
struct Words {
  std::vector<std::string> operands;
  std::vector<std::string> options;
  // The first option that was not allowed, or empty when there was none. split reports it only
  // here, so each command has to test it before using the rest.
  std::string unknown;
  bool has(const std::string& o) const {
    return std::find(options.begin(), options.end(), o) != options.end();
  }
};

// With --json allowed, the words eq --json -- -x give the operands eq and -x and the option
// --json. A lone "-" is an operand too, because an option needs at least two characters.
Words split(const std::vector<std::string>& args, const std::vector<std::string>& allowed) {
  Words w;
  bool optionsEnded = false;
  for (const auto& a : args) {
    // Only the first "--" is swallowed; a second one is kept as an operand.
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      if (std::find(allowed.begin(), allowed.end(), a) != allowed.end())
        w.options.push_back(a);
      else if (w.unknown.empty())
        w.unknown = a;
    } else {
      w.operands.push_back(a);
    }
  }
  return w;
}

int usageError(const std::string& problem) {
  std::cerr << "quorhub: " << problem << "\nTry “quorhub --help”.\n";
  return 2;
}

// The window application is looked for beside this program: run from /opt/hub/quorhub, the result
// is /opt/hub/quordsp-hub. The link in /proc names the real file, so starting through a symbolic
// link elsewhere still finds the neighbour. If it cannot be read, /usr/bin is assumed.
std::filesystem::path hubExecutable() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path("/usr/bin") : self.parent_path()) / "quordsp-hub";
}

bool ok(const Json& reply) {
  return json::optBool(reply, "ok").value_or(false);
}

// Always returns 1, so that a command can report the reply and end in one return statement.
int failed(const Json& reply) {
  std::cerr << json::string(reply, "error", "Something went wrong.") << '\n';
  return 1;
}

// Echo stays off only while a password is typed, and comes back even on Ctrl+C.
termios savedTerminal;
// Read inside a signal handler, hence the type. It is nonzero only while savedTerminal holds
// settings that have to be put back.
volatile std::sig_atomic_t echoOff = 0;

// After restoring the terminal, the default action is put back and the signal raised again, so the
// process really dies of it and a shell reports 130 for Ctrl+C (128 + 2). Exiting normally here
// would hide that from the caller.
void restoreEchoAndStop(int signal) {
  if (echoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

class NoEcho {
 public:
  NoEcho() {
    // With piped input there is no echo to switch off: echoOff stays 0, no handler is installed,
    // and the destructor does nothing either.
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::signal(SIGINT, restoreEchoAndStop);
    std::signal(SIGTERM, restoreEchoAndStop);
    // Set only when the change took effect, since both the destructor and the handler go by it.
    // TCSAFLUSH also discards whatever was typed before the prompt was ready.
    echoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    if (!echoOff) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    // The signal handlers stay installed after this; with echoOff at 0 they leave the terminal
    // alone and go straight to the default action.
    echoOff = 0;
    // The Enter that ended the password was not echoed, so the line is ended here.
    std::cerr << '\n';
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;
};

// The question goes to standard error, which keeps standard output for results. End of input gives
// nullopt, whereas an empty line gives an empty string; callers treat only the first as no answer.
std::optional<std::string> prompt(const std::string& text, bool secret) {
  std::cerr << text << std::flush;
  std::string answer;
  bool got = false;
  {
    // The inner block ends right after the line is read, so echo is back before anything else is
    // printed or asked.
    std::optional<NoEcho> quiet;
    if (secret) quiet.emplace();
    got = static_cast<bool>(std::getline(std::cin, answer));
  }
  if (!got) return std::nullopt;
  // Input piped in with CRLF line ends would otherwise leave a carriage return at the end of the
  // password or code.
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

/// Argument i, or the password typed at a prompt without echo when it is left out.
std::optional<std::string> passwordAt(const std::vector<std::string>& a, std::size_t i) {
  // An empty argument still counts as given: it is passed on as it is, without a prompt.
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
    // Bodies go one at a time: the next is not posted until this reply has been printed, so
    // replies come out in the order of the arguments. The flush lets a reader on a pipe see each
    // line at once.
    std::cout << hub::cli::line(session.send(body)) << std::endl;
  }
  // Events still queued behind the last reply are printed before the Session goes and its sink
  // with it.
  session.settle();
  return 0;
}

// ---- account ---------------------------------------------------------------------------

int signup(const std::vector<std::string>& a) {
  if (a.size() < 2 || a.size() > 3)
    return usageError("“signup” needs a name, an email and, optionally, a password.");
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
  // A successful login reply may only be half way: with "mfa" true in its data, the account still
  // needs a code, which is sent together with the ticket from this same reply.
  if (data && json::optBool(*data, "mfa").value_or(false)) {
    auto code = prompt("Two-step code: ", false);
    if (!code) {
      std::cerr << "No two-step code given.\n";
      return 1;
    }
    // data points into reply, so the ticket is read while the arguments are built, before the
    // assignment replaces the old reply. data must not be used after this line.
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
  // Counts characters rather than bytes, so "—" takes 1 column and not 3. g_utf8_strlen needs
  // valid UTF-8; other text falls back to its byte count. Wide and combining characters count as
  // one each.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text.size();
  return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

// Strings come out without their quotes and everything else as compact JSON, so a price may be the
// number 49 or the text "$49". Missing and null both give an empty cell.
std::string shown(const Json* value) {
  if (!value || value->is_null()) return "";
  if (value->is_string()) return value->get<std::string>();
  return hub::cli::line(*value);
}

// Formats follow the order of Scan::formats(), not that of the record, and ids the scan does not
// list are left out. Version "1.2" with the listed format "vst3" gives "1.2 (VST3)"; with no
// listed format the brackets go too.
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

// Goes over the rows twice, first for the widest cell of each column, then to print. Rows may
// differ in length.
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
      // In a column 9 wide, "EQ" is followed by 9 − 2 + 2 = 9 spaces, so the next column starts
      // two past the widest cell. The subtraction cannot wrap, because widths came from the same
      // width() over the same rows.
      if (i + 1 < row.size()) out += std::string(widths[i] - width(row[i]) + 2, ' ');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    std::cout << out << '\n';
  }
}

int library(const std::vector<std::string>& a) {
  const Words w = split(a, {"--json", "--installed", "--updates"});
  if (!w.unknown.empty()) return usageError("“library” has no option “" + w.unknown + "”.");
  if (!w.operands.empty()) return usageError("“library” takes no arguments.");
  if (w.has("--installed") && w.has("--updates"))
    return usageError("use “--installed” or “--updates”, not both.");
  const hub::cli::Filter filter = w.has("--installed") ? hub::cli::Filter::installed
                                  : w.has("--updates") ? hub::cli::Filter::updates
                                                       : hub::cli::Filter::all;
  Session session;
  Json reply = session.send(hub::cli::request("library"));
  if (!ok(reply)) return failed(reply);
  const Json* found = json::find(reply, "data");
  // A reply can be ok and still carry no library record, which is taken as not being signed in.
  // With --json a null is printed as well, so that a script reading standard output still gets one
  // JSON value.
  if (!found || !found->is_object()) {
    if (w.has("--json")) std::cout << "null\n";
    std::cerr << "Not signed in. Sign in with “quorhub signin EMAIL”.\n";
    return 1;
  }
  // The whole record is remembered, before filtering; otherwise “library --updates” would leave
  // “ids” knowing only the plug-ins with updates.
  hub::cli::rememberIds(*found);
  // Only "plugins" is replaced in the copy, so --json keeps the account, the bundle and the other
  // fields whatever the filter.
  Json filtered = *found;
  Json kept = Json::array();
  for (const Json& p : json::objects(*found, "plugins"))
    if (hub::cli::passes(hub::cli::productOf(p), filter)) kept.push_back(p);
  filtered["plugins"] = kept;
  if (w.has("--json")) {
    std::cout << hub::cli::line(filtered) << '\n';
    return 0;
  }
  const Json* lib = &filtered;
  const Json me = json::object(*lib, "me");
  const std::string name = json::string(me, "name"), email = json::string(me, "email");
  std::cout << "Signed in as "
            << (name.empty()    ? email
                : email.empty() ? name
                                : name + " <" + email + ">")
            << "\n\n";

  const Json plugins = json::objects(*lib, "plugins");
  if (plugins.empty()) {
    std::cout << (filter == hub::cli::Filter::installed ? "Nothing installed yet.\n"
                  : filter == hub::cli::Filter::updates ? "Everything is up to date.\n"
                                                        : "The catalogue is empty.\n");
  } else {
    std::vector<std::vector<std::string>> rows{{"NAME", "SUB-TITLE", "PRICE", "INSTALLED", ""}};
    for (const Json& p : plugins) {
      const Json* installed = json::find(p, "installed");
      // Fills the last column, whose heading is empty. It stays blank unless the plug-in is
      // installed and the catalogue's version compares higher than the installed one.
      std::string note;
      if (installed && installed->is_object() &&
          hub::Scan::cmp(json::optString(p, "version"), json::optString(*installed, "version")) > 0)
        note = "update available";
      // A plug-in without a name is listed by its id. A missing "installed" is passed on as null,
      // which installedText shows as a dash.
      rows.push_back({json::string(p, "name", json::string(p, "id")), json::string(p, "sub"),
                      shown(json::find(p, "price")), installedText(installed ? *installed : Json()), note});
    }
    printTable(rows);
  }
  if (const Json* bundle = json::find(*lib, "bundle"); bundle && bundle->is_object()) {
    std::string offer = json::string(*bundle, "name");
    // Empty parts are skipped with their dash: the name "Pack" with no sub-title, a price of 99
    // and no url gives "Pack — 99".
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
    // The text true becomes a boolean and 12 a number, while dark is no JSON and stays a string.
    // To store the string 12, its quotes have to reach the program: '"12"'.
    Json value = json::parse(a[2]).value_or(Json(a[2]));
    // The one argument is an object with the single changed key: “settings set theme dark” sends
    // [{"theme": "dark"}].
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

// ---- installs, updates and removals ----------------------------------------------------

int install(const std::vector<std::string>& a) {
  const Words w = split(a, {"--au", "--vst3", "--json"});
  if (!w.unknown.empty()) return usageError("“install” has no option “" + w.unknown + "”.");
  if (w.operands.empty()) return usageError("“install” needs at least one product id.");
  // Stays empty when neither format is named, which leaves the choice to the settings. Naming one
  // switches the other off: --au alone gives {"au": true, "vst3": false}.
  std::optional<Json> choice;
  if (w.has("--au") || w.has("--vst3")) choice = Json{{"au", w.has("--au")}, {"vst3", w.has("--vst3")}};
  return hub::cli::install(w.operands, choice, {w.has("--json")});
}

int update(const std::vector<std::string>& a) {
  const Words w = split(a, {"--all", "--json"});
  if (!w.unknown.empty()) return usageError("“update” has no option “" + w.unknown + "”.");
  // The two sides are equal in just the wrong cases: --all together with ids (true == true), and
  // neither of them (false == false). Past this check, an empty list of ids means --all.
  if (w.has("--all") == !w.operands.empty())
    return usageError("“update” needs product ids or “--all”, not both.");
  return hub::cli::update(w.operands, {w.has("--json")});
}

int remove(const std::vector<std::string>& a) {
  const Words w = split(a, {"--json"});
  if (!w.unknown.empty()) return usageError("“remove” has no option “" + w.unknown + "”.");
  if (w.operands.empty()) return usageError("“remove” needs at least one product id.");
  return hub::cli::remove(w.operands, {w.has("--json")});
}

int hubUpdate(const std::vector<std::string>& a) {
  const Words w = split(a, {"--check", "--json"});
  if (!w.unknown.empty()) return usageError("“hub-update” has no option “" + w.unknown + "”.");
  if (!w.operands.empty()) return usageError("“hub-update” takes no arguments.");
  return hub::cli::hubUpdate(w.has("--check"), {w.has("--json")});
}

// Answers from what rememberIds stored during an earlier “library”, without a Session, which is
// why main can call it before the platform services exist.
int ids(const std::vector<std::string>& a) {
  const Words w = split(a, {"--installed", "--updates"});
  if (!w.unknown.empty() || !w.operands.empty() || (w.has("--installed") && w.has("--updates")))
    return usageError("use “ids”, “ids --installed” or “ids --updates”.");
  const auto filter = w.has("--installed") ? hub::cli::Filter::installed
                      : w.has("--updates") ? hub::cli::Filter::updates
                                           : hub::cli::Filter::all;
  for (const auto& id : hub::cli::rememberedIds(filter)) std::cout << id << '\n';
  return 0;
}

// “ids”, the help and the version are absent here because main answers them first. An unknown
// command gets this far, so its usage error comes after the services are installed.
int run(const std::string& command, const std::vector<std::string>& args) {
  if (command == "call") return call(args);
  if (command == "signup") return signup(args);
  if (command == "signin") return signin(args);
  if (command == "signout") return signout(args);
  if (command == "library") return library(args);
  if (command == "settings") return settings(args);
  if (command == "install") return install(args);
  if (command == "update") return update(args);
  if (command == "remove") return remove(args);
  if (command == "hub-update") return hubUpdate(args);
  return usageError("unknown command “" + command + "”.");
}

}  // namespace

int main(int argc, char** argv) {
  // Skips the program name. With argc 0 the minimum is 0 and the range is empty, instead of
  // starting past its end.
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  // The same text as --help, but on standard error and with status 2, since running without a
  // command is a usage mistake.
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
  if (command == "--version" || command == "-V" || command == "version") {
    if (!args.empty()) return usageError("“" + command + "” takes no arguments.");
    std::cout << "quorhub " << hub::build::shortVersion << '\n';
    return 0;
  }
  // Completion runs on every Tab: it reads one small file and needs no services.
  if (command == "ids") return ids(args);

  // Has to come before run, because the commands make Sessions and these post to the queue of the
  // installed services.
  hub::platform::install(hub::platform::linux_::headlessServices(hubExecutable().string()));
  hub::Bridge::sweepLeftovers();
  // The status is kept rather than returned at once, so finishWork runs after failed commands too.
  // By then the Session a command made in its own scope has been destroyed.
  const int status = run(command, args);
  hub::Bridge::finishWork();
  return status;
}
