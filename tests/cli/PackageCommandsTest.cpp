// install, update, remove and hub-update through the real quorhub in local mode: bars on a
// terminal, plain lines in a pipe, JSON for scripts, exit statuses; the library's filters,
// the shell completions and the manual page.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "Quorhub.h"
#include "Terminal.h"
#include "util/Process.h"

namespace hub::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

/// Text without its colour sequences (ESC [ digits and semicolons m).
std::string withoutColour(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
      if (end < text.size() && text[end] == 'm') {
        i = end;
        continue;
      }
    }
    plain += text[i];
  }
  return plain;
}

class PackageCommands : public ::testing::Test {
 protected:
  PackageCommands() {
    setEnv("QUOR_API", "local");
    setEnv("QUOR_SITE", "http://127.0.0.1:1");
    setEnv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    setEnv("NO_COLOR", nullptr);
    setEnv("TERM", "xterm-256color");
    setEnv("LC_ALL", "C.UTF-8");
    for (const Json& p :
         json::parse(readFile(binDir() / "../share/quordsp-hub/dev/catalog.json")).value_or(Json::array()))
      versions[json::string(p, "id")] = json::string(p, "version");
  }
  void signUp() { ASSERT_EQ(quorhub({"signup", "Ann", "ann@example.com", "long enough"}).status, 0); }

  /// An older copy of a demo product in the AU folder, as a previous install left it.
  void older(const std::string& bundleId, const std::string& name, const std::string& version) {
    writeFile(
        home.home() / "Library/Audio/Plug-Ins/Components" / (name + ".component") / "Contents/Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleIdentifier</key><string>" +
            bundleId + "</string><key>CFBundleShortVersionString</key><string>" + version +
            "</string></dict></plist>\n");
  }

  std::vector<std::string> workingFolders() const {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(home.root() / "tmp"))
      if (e.path().filename().string().starts_with("quor-hub")) left.push_back(e.path().filename().string());
    return left;
  }

  TestHome home;
  std::map<std::string, std::string> versions;
};

TEST_F(PackageCommands, OnATerminalEachPlugInHasABarRedrawnInPlaceThatEndsAsItsSummary) {
  ASSERT_NO_FATAL_FAILURE(signUp());
  const TerminalRun run = onTerminal({"install", "halcyon", "drift", "nosuch"});
  EXPECT_EQ(run.status, 1) << run.raw;

  // Redrawn in place: the screen ends with exactly one line per plug-in, then the failure.
  std::vector<std::string> screen;
  for (const auto& l : screenOf(run.raw)) screen.push_back(withoutColour(l));
  EXPECT_EQ(screen, (std::vector<std::string>{"✓ Halcyon is installed (" + versions["halcyon"] + ")",
                                              "✓ Drift is installed (" + versions["drift"] + ")",
                                              "✗ nosuch wasn’t installed", "nosuch: Unknown plugin"}))
      << run.raw;

  // On the way there, a bar with name, percentage and formats for each.
  bool sawBar = false;
  for (const auto& l : linesOf(withoutColour(run.raw)))
    sawBar = sawBar || (l.find("Halcyon  [") != std::string::npos &&
                        l.find("%  AU, VST3") != std::string::npos && l.find("█") != std::string::npos);
  EXPECT_TRUE(sawBar) << run.raw;
  EXPECT_NE(run.raw.find("\x1b[32m"), std::string::npos) << "colour on a terminal";
  EXPECT_NE(run.raw.find("\x1b[?25h"), std::string::npos) << "the cursor comes back";
  EXPECT_TRUE(run.echoesControlKeys) << "the terminal's settings come back";
}

TEST_F(PackageCommands, NoColorAndANarrowOrAsciiTerminalStillDrawRowsThatFit) {
  ASSERT_NO_FATAL_FAILURE(signUp());
  setEnv("NO_COLOR", "1");
  setEnv("LC_ALL", "C");
  const TerminalRun run = onTerminal({"install", "halcyon"}, 40);
  EXPECT_EQ(run.status, 0) << run.raw;
  EXPECT_EQ(run.raw.find("\x1b[3"), std::string::npos) << "no colour with NO_COLOR set";
  EXPECT_EQ(screenOf(run.raw),
            std::vector<std::string>{"Halcyon is installed (" + versions["halcyon"] + ")"});
  // A row that wraps would break the redraw: each fits in the 40 columns.
  for (std::size_t at = run.raw.find("\x1b[2K"); at != std::string::npos;
       at = run.raw.find("\x1b[2K", at + 1)) {
    const std::string rest = run.raw.substr(at + 4);
    const std::string row = rest.substr(0, rest.find_first_of("\r\n"));
    std::size_t columns = 0;
    for (unsigned char c : row) columns += (c & 0xC0) != 0x80;
    EXPECT_LT(columns, 40u) << row;
  }
}

TEST_F(PackageCommands, MoreRowsThanTheTerminalHasLinesGoOnAsPlainLines) {
  ASSERT_NO_FATAL_FAILURE(signUp());
  std::vector<std::string> args{"install"};
  for (const auto& [id, version] : versions) args.push_back(id);
  const TerminalRun run = onTerminal(args, 100, 4);
  EXPECT_EQ(run.status, 0) << run.raw;
  const auto screen = screenOf(run.raw, 4);
  for (const auto& l : screen) EXPECT_EQ(l.find('['), std::string::npos) << "no bar left behind: " << l;
  for (const auto& [id, version] : versions) {
    const std::string name = std::string(1, static_cast<char>(id[0] - 'a' + 'A')) + id.substr(1);
    EXPECT_EQ(std::count(screen.begin(), screen.end(), name + " is installed (" + version + ")"), 1)
        << run.raw;
  }
}

TEST_F(PackageCommands, InAPipeEachStepIsOnePlainLineAndTheFailureGoesToStandardError) {
  ASSERT_NO_FATAL_FAILURE(signUp());
  const Outcome run = quorhub({"install", "halcyon", "nosuch", "halcyon"});
  EXPECT_EQ(run.status, 1);
  for (char c : run.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  const auto lines = linesOf(run.out);
  ASSERT_GE(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines.front(), "Halcyon: Installing…");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Halcyon: Finishing…"), lines.end()) << run.out;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Halcyon: Finishing…"), 1) << "one line per step";
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"Halcyon is installed (" + versions["halcyon"] + ")",
                                      "nosuch wasn’t installed"}));
  EXPECT_EQ(run.err, "nosuch: Unknown plugin\n");
}

TEST_F(PackageCommands, JsonPrintsOneParsableObjectPerEventAndPerResult) {
  ASSERT_NO_FATAL_FAILURE(signUp());
  const Outcome run = quorhub({"install", "--json", "halcyon", "nosuch"});
  EXPECT_EQ(run.status, 1);
  std::vector<Json> results;
  std::vector<std::int64_t> pcts;
  for (const auto& l : linesOf(run.out)) {
    const auto j = json::parse(l);
    ASSERT_TRUE(j && j->is_object()) << l;
    if (json::string(*j, "event") == "progress") {
      EXPECT_EQ(json::string((*j)["data"], "id"), "halcyon");
      pcts.push_back(json::int64((*j)["data"], "pct", -1));
    } else {
      results.push_back(*j);
    }
  }
  ASSERT_FALSE(pcts.empty());
  EXPECT_EQ(pcts.back(), 100);
  EXPECT_EQ(results.size(), 2u) << run.out;
  EXPECT_NE(std::find(results.begin(), results.end(),
                      Json{{"id", "halcyon"}, {"fn", "install"}, {"ok", true}, {"data", nullptr}}),
            results.end())
      << run.out;
  EXPECT_NE(std::find(results.begin(), results.end(),
                      Json{{"id", "nosuch"},
                           {"fn", "install"},
                           {"ok", false},
                           {"error", "Unknown plugin"},
                           {"code", "error"}}),
            results.end())
      << run.out;
}

TEST_F(PackageCommands, FormatsComeFromTheFlagsElseFromTheSettings) {
  ASSERT_NO_FATAL_FAILURE(signUp());
  const fs::path plugIns = home.home() / "Library/Audio/Plug-Ins";
  ASSERT_EQ(quorhub({"install", "halcyon", "--vst3"}).status, 0);
  EXPECT_FALSE(fs::exists(plugIns / "Components/Halcyon.component"));

  ASSERT_EQ(quorhub({"settings", "set", "formats", R"({"au": false, "vst3": false})"}).status, 0);
  const Outcome none = quorhub({"install", "drift"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "drift: Pick AU or VST3 first\n");
  ASSERT_EQ(quorhub({"settings", "set", "formats", R"({"au": true})"}).status, 0);
  ASSERT_EQ(quorhub({"install", "drift"}).status, 0);
  EXPECT_TRUE(fs::exists(plugIns / "Components/Drift.component"));
}

TEST_F(PackageCommands, UpdateAllUpdatesWhatHasANewerVersionAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(signUp());
  older("com.quordsp.halcyon", "Halcyon", "0.9.0");
  older("com.quordsp.drift", "Drift", versions["drift"]);

  Outcome run = quorhub({"library", "--updates", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto updates = json::parse(run.out);
  ASSERT_TRUE(updates) << run.out;
  ASSERT_EQ(json::objects(*updates, "plugins").size(), 1u) << run.out;
  EXPECT_EQ((*updates)["plugins"][0]["id"], "halcyon");
  run = quorhub({"library", "--installed"});
  EXPECT_NE(run.out.find("Drift"), std::string::npos);
  EXPECT_EQ(run.out.find("Lumen"), std::string::npos) << run.out;

  run = quorhub({"update", "--all"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(linesOf(run.out).back(), "1 plug-in updated") << run.out;
  EXPECT_NE(run.out.find("Halcyon is up to date (" + versions["halcyon"] + ")"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Drift:"), std::string::npos) << "an up-to-date plug-in is left alone";

  run = quorhub({"update", "--all"});
  EXPECT_EQ(run.out, "Everything is up to date\n");

  run = quorhub({"update", "drift", "lumen"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Drift is up to date (" + versions["drift"] + ")"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "lumen: Lumen isn’t installed. Install it with “quorhub install lumen”.\n");
}

TEST_F(PackageCommands, RemoveMovesEveryCopyToTheTrashAndSaysWhenThereWasNone) {
  ASSERT_NO_FATAL_FAILURE(signUp());
  ASSERT_EQ(quorhub({"install", "halcyon"}).status, 0);
  const Outcome run = quorhub({"remove", "halcyon", "lumen"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = linesOf(run.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Halcyon moved to the Trash"), lines.end()) << run.out;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Lumen wasn’t installed"), lines.end()) << run.out;
  EXPECT_TRUE(fs::exists(home.home() / ".local/share/Trash/files/Halcyon.component"));
  EXPECT_EQ(workingFolders(), std::vector<std::string>{});
}

TEST_F(PackageCommands, SignedOutTheCommandsSaySoAndFail) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"install", "halcyon"}, {"update", "--all"}}) {
    const Outcome run = quorhub(args);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_EQ(run.err, "Not signed in. Sign in with “quorhub signin EMAIL”.\n") << args[0];
  }
  EXPECT_EQ(quorhub({"library", "--json"}).out, "null\n");
}

TEST_F(PackageCommands, HubUpdateChecksAndRefusesTheDemoReleaseWithTheHubsMessage) {
  const std::string offered =
      json::string(json::parse(readFile(sourceDir() / "dev/hub.json")).value_or(Json::object()), "version");
  Outcome run = quorhub({"hub-update", "--check"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Version " + offered + " is ready to install.\n");
  run = quorhub({"hub-update"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "This update can’t be installed from the Hub. Get it at quordsp.com/download.\n");
}

TEST_F(PackageCommands, UsageMistakesExitTwoWithoutDoingAnything) {
  const std::vector<std::vector<std::string>> mistakes = {{"install"},
                                                          {"install", "--bogus", "halcyon"},
                                                          {"update"},
                                                          {"update", "--all", "halcyon"},
                                                          {"remove"},
                                                          {"hub-update", "now"},
                                                          {"library", "--installed", "--updates"},
                                                          {"ids", "--everything"},
                                                          {"--version", "x"}};
  for (const auto& args : mistakes) {
    const Outcome run = quorhub(args);
    EXPECT_EQ(run.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Try “quorhub --help”."), std::string::npos) << run.err;
  }
  EXPECT_EQ(quorhub({"--version"}).out, std::string("quorhub ") + QUOR_VERSION + "\n");
}

// ---- completions and the manual page ---------------------------------------------------

/// What Tab offers after `line` in bash with the completion file sourced.
std::vector<std::string> bashOffers(const std::string& line) {
  const std::string script =
      "source '" + (sourceDir() / "resources/cli/quorhub.bash").string() + "'\nCOMP_LINE='" + line +
      "'\nread -ra COMP_WORDS <<< \"$COMP_LINE\"\n" +
      "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" +
      "_quorhub\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const process::Result r = process::run("/bin/bash", {"--norc", "-c", script});
  std::vector<std::string> offers;
  for (const auto& l : linesOf(r.out))
    if (!l.empty()) offers.push_back(l);
  std::sort(offers.begin(), offers.end());
  return offers;
}

TEST_F(PackageCommands, BashCompletesCommandsOptionsAndTheIdsOfTheLastLibrary) {
  const std::string path = binDir().string() + ":" + std::getenv("PATH");
  setEnv("PATH", path.c_str());
  EXPECT_EQ(bashOffers("quorhub install "), std::vector<std::string>{}) << "no library seen yet";
  ASSERT_NO_FATAL_FAILURE(signUp());
  ASSERT_EQ(quorhub({"install", "drift"}).status, 0);

  std::vector<std::string> all;
  for (const auto& [id, version] : versions) all.push_back(id);
  EXPECT_EQ(bashOffers("quorhub install "), all);
  EXPECT_EQ(bashOffers("quorhub install halcyon d"), std::vector<std::string>{"drift"});
  EXPECT_EQ(bashOffers("quorhub remove "), std::vector<std::string>{"drift"}) << "only what is installed";
  EXPECT_EQ(bashOffers("quorhub up"), (std::vector<std::string>{"update"}));
  EXPECT_EQ(bashOffers("quorhub install --"), (std::vector<std::string>{"--au", "--json", "--vst3"}));
  EXPECT_EQ(bashOffers("quorhub update --a"), (std::vector<std::string>{"--all"}));
}

// Completion in a real interactive zsh on a pseudo-terminal (zpty): types line and Tab, and
// prints what the shell listed once it shows the word expected (or after 10 s).
constexpr const char* zshDriver = R"(zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "fpath=($1 \$fpath); autoload -U compinit; compinit -u -D; PROMPT='> '; bindkey '^I' list-choices; LISTMAX=1000"
zpty -w -n z "$2"$'\t'
local out="" chunk
integer i
for (( i = 0; i < 100; i++ )); do
  while zpty -r -t z chunk; do out+=$chunk; done
  [[ $out == *"$3"* ]] && break
  sleep 0.1
done
zpty -w z $'\C-c'
zpty -w z exit
print -r -- "$out"
zpty -d z
)";

TEST_F(PackageCommands, ZshCompletesTheIdsOfTheLastLibrary) {
  const std::string path = binDir().string() + ":" + std::getenv("PATH");
  setEnv("PATH", path.c_str());
  ASSERT_NO_FATAL_FAILURE(signUp());
  ASSERT_EQ(quorhub({"install", "drift"}).status, 0);
  const fs::path driver = home.root() / "complete.zsh";
  writeFile(driver, zshDriver);
  auto offers = [&](const std::string& line, const std::string& awaited) {
    return process::run("/usr/bin/zsh",
                        {"-f", driver.string(), (sourceDir() / "resources/cli").string(), line, awaited})
        .out;
  };
  const std::string install = offers("quorhub install ", "prism");
  for (const auto& [id, version] : versions) EXPECT_NE(install.find(id), std::string::npos) << id << install;
  const std::string remove = offers("quorhub remove ", "drift");
  EXPECT_NE(remove.find("drift"), std::string::npos) << remove;
  EXPECT_EQ(remove.find("lumen"), std::string::npos) << remove;
  EXPECT_NE(offers("quorhub hub", "hub-update").find("hub-update"), std::string::npos);
}

TEST_F(PackageCommands, TheManualPageRendersWithoutWarnings) {
  setEnv("MANWIDTH", "80");
  const process::Result r =
      process::run("/usr/bin/man", {"--warnings", "-l", (sourceDir() / "resources/cli/quorhub.1").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char* part : {"NAME", "SYNOPSIS", "EXIT STATUS", "quorhub install", "NO_COLOR"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

TEST_F(PackageCommands, CmakeInstallPutsThePageAndTheCompletionsWhereTheirReadersLook) {
  const fs::path prefix = home.root() / "prefix";
  const process::Result r =
      process::run("/usr/bin/cmake", {"--install", QUOR_BINARY_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(prefix / "bin/quorhub"));
  EXPECT_EQ(readFile(prefix / "share/man/man1/quorhub.1"), readFile(sourceDir() / "resources/cli/quorhub.1"));
  EXPECT_EQ(readFile(prefix / "share/bash-completion/completions/quorhub"),
            readFile(sourceDir() / "resources/cli/quorhub.bash"));
  EXPECT_EQ(readFile(prefix / "share/zsh/site-functions/_quorhub"),
            readFile(sourceDir() / "resources/cli/_quorhub"));
}

}  // namespace
}  // namespace hub::test
