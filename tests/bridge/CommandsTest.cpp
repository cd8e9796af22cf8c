// The commands of the dispatcher: account calls in local mode, settings and the login item,
// sounds, and the desktop services (pasteboard, folder, browser).

#include "Fakes.h"
#include "support/LoopbackServer.h"
#include "shell/Sounds.h"
#include "state/Store.h"
#include "util/Config.h"
#include "util/Info.h"

namespace hub::test {
namespace {

using BridgeCommands = BridgeTest;

// Reads the file itself instead of asking Store::settings, so tests see what was saved without
// what the reply adds. Text that does not parse comes back as null.
Json storedSettings(const TestHome& home) {
  return json::parse(readFile(home.dataDir() / "settings.json")).value_or(Json());
}

// ---- account ---------------------------------------------------------------------------

TEST_F(BridgeCommands, AccountCallsReplyOnTheMainQueueNotInsideReceive) {
  // Empty until the callback runs. The worker only puts the reply on the queue, and the queue
  // moves when the test runs it, so even a very quick worker cannot fill this before the first
  // check.
  std::optional<Json> reply;
  bridge->receive({{"fn", "logout"}}, [&](Json r) { reply = r; });
  EXPECT_FALSE(reply) << "the account call runs on a worker thread";
  ASSERT_TRUE(queue.runUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, ok(nullptr));
}

// The calls build on one another: each depends on the accounts and the token left by those before
// it, so their order matters.
TEST_F(BridgeCommands, SignUpSignInTwoStepAndSignOutAgainstTheLocalMock) {
  EXPECT_EQ(call("login"), fail("Wrong email or password.", "login"));  // two empty strings
  EXPECT_EQ(call("signup", {"Ann", "ann@example.com", "short"}),
            fail("Use at least 8 characters for the password.", "password"));
  EXPECT_EQ(call("signup", {"Ann", "ann@example.com", "long enough"}), ok(nullptr));
  EXPECT_EQ(call("signup", {"Ann", "ANN@example.com", "long enough"}),
            fail("There’s already an account with this email. Sign in instead.", "exists"));
  EXPECT_EQ(call("login", {"ann@example.com", "wrong password"}), fail("Wrong email or password.", "login"));
  EXPECT_EQ(call("login", {"ann@example.com", "long enough"}), ok(nullptr));
  EXPECT_TRUE(Store::token());

  EXPECT_EQ(call("logout"), ok(nullptr));
  EXPECT_FALSE(Store::token());
  EXPECT_EQ(call("library"), ok(nullptr)) << "signed out, the library is null";

  // The empty name makes the account take "bo+2fa" from its address, as the last check expects.
  // The logout after it clears any token the sign-up left, so the later check for no token speaks
  // for the login alone.
  ASSERT_EQ(call("signup", {"", "bo+2fa@example.com", "long enough"}), ok(nullptr));
  call("logout");
  const Json twoStep = {{"mfa", true}, {"ticket", "mfa.bo+2fa@example.com"}};
  EXPECT_EQ(call("login", {"bo+2fa@example.com", "long enough"}), ok(twoStep));
  EXPECT_FALSE(Store::token()) << "a two-step answer stores no token";
  EXPECT_EQ(call("mfa", {"mfa.bo+2fa@example.com", "000000"}),
            fail("That code didn’t work. Check the app and try again.", "http-403"));
  EXPECT_EQ(call("mfa", {"mfa.bo+2fa@example.com", "730 914"}), ok(nullptr));
  EXPECT_TRUE(Store::token());
  // The outer parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(json::object(json::object(call("library"), "data"), "me"),
            (Json{{"name", "bo+2fa"}, {"email", "bo+2fa@example.com"}}));
}

TEST_F(BridgeCommands, WebSignInInLocalModeFailsWithLocalAndOpensNothing) {
  EXPECT_EQ(call("webSignIn", {"google"}),
            fail("Signing in in the browser needs the QuorDSP server. Use your email here.", "local"));
  EXPECT_TRUE(workspace.opened.empty());
}

TEST_F(BridgeCommands, PlugInCommandsAnswerForNothingToDo) {
  EXPECT_EQ(call("install", {"halcyon", {{"au", true}}}), fail("Unknown plugin", "error"))
      << "signed out, the library is empty, whatever the catalogue holds";
  // Removing a plug-in that is not there succeeds with 0 and is no error, unlike installing an
  // unknown one.
  EXPECT_EQ(call("uninstall", {"halcyon"}), ok(0));
  ASSERT_EQ(call("signup", {"Ann", "ann@example.com", "long enough"}), ok(nullptr));
  EXPECT_EQ(call("install", {"no-such-product"}), fail("Unknown plugin", "error"));
}

// A process that leaves once every reply is in must wait for the threads that gave them: a
// thread still has its own ending to do after its reply is on its way.
TEST_F(BridgeCommands, FinishWorkReturnsOnceTheWorkOffTheMainThreadHasEnded) {
  LoopbackServer site;
  // The delay keeps the worker busy well after receive has returned, so finishWork has something
  // to wait for.
  site.on("GET", "/hub", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.status = 404;
  });
  setEnv("QUOR_API", site.origin().c_str());
  std::optional<Json> reply;
  bridge->receive({{"fn", "hubUpdate"}}, [&](Json r) { reply = r; });
  // The queue is not being run during this call, so the wait must not depend on it; if it did, the
  // test would hang. The reply is queued by the time the call returns, and runPending delivers it.
  Bridge::finishWork();
  EXPECT_EQ(site.count("/hub"), 1);
  EXPECT_GE(queue.runPending(), 1) << "the work was still running";
  EXPECT_TRUE(reply);
  Bridge::finishWork();  // nothing left: at once
}

// ---- settings --------------------------------------------------------------------------

TEST_F(BridgeCommands, SettingsAddRootVersionBackendDemoAndTheLoginItemStateWithoutStoringThem) {
  loginItem.on = true;
  const Json reply = call("settings");
  // "formats" is the default that comes with an empty store. The other keys are worked out for
  // each reply, and the check for the file below shows that asking writes nothing.
  const Json expected = {
      {"formats", {{"au", true}, {"vst3", true}}},
      {"root", home.vst3Dir().string()},
      {"version", json::string(Info::dictionary(), "CFBundleShortVersionString")},
      {"backend", "local"},
      {"demo", {{"name", "Demo User"}, {"email", Config::demoEmail()}, {"password", Config::demoPassword()}}},
      {"openAtLogin", true}};
  EXPECT_EQ(reply, ok(expected));
  EXPECT_FALSE(std::filesystem::exists(home.dataDir() / "settings.json"));

  // Sending the reply back stores those keys like any other; "settings" replaces them again.
  call("setSettings", Json::array({{{"root", "/elsewhere"}, {"version", "9"}, {"backend", "x"}}}));
  EXPECT_EQ(storedSettings(home)["root"], "/elsewhere");
  EXPECT_EQ(call("settings")["data"]["root"], expected["root"]);
}

// The two sources disagree on purpose: the user's stored choice is false, the system says true.
// Only without a stored value does the system's state count, as in the test before.
TEST_F(BridgeCommands, AStoredOpenAtLoginWinsOverTheSystemsState) {
  Store::setSettings({{"openAtLogin", false}});
  loginItem.on = true;
  EXPECT_EQ(call("settings")["data"]["openAtLogin"], false);
  EXPECT_TRUE(loginItem.calls.empty()) << "the system is not asked";
}

TEST_F(BridgeCommands, VersionIsDevWhenTheInfoDictionaryHasNoTextVersion) {
  // A number is no text version, so it is treated like a missing key. The version is looked up for
  // each call, which is why each replacement shows in the next reply.
  Info::replaceForTesting({{"CFBundleShortVersionString", 14}});
  EXPECT_EQ(call("settings")["data"]["version"], "dev");
  Info::replaceForTesting(Json::object());
  EXPECT_EQ(call("settings")["data"]["version"], "dev");
  Info::replaceForTesting({{"CFBundleShortVersionString", "2.3.4"}});
  EXPECT_EQ(call("settings")["data"]["version"], "2.3.4");
}

TEST_F(BridgeCommands, SetSettingsChangesTheLoginItemThenStoresAndReportsTheMerge) {
  std::vector<Json> reported;
  bridge->onSettings = [&](const Json& s) { reported.push_back(s); };
  Store::setSettings({{"menuBar", true}, {"theme", "dark"}});

  // The merge goes key by key: menuBar is overwritten, openAtLogin is added, theme stays because
  // the patch does not name it, and the default formats are filled in. The reply, the file and the
  // report must all carry this same object.
  const Json merged = {{"formats", {{"au", true}, {"vst3", true}}},
                       {"menuBar", false},
                       {"theme", "dark"},
                       {"openAtLogin", true}};
  EXPECT_EQ(call("setSettings", Json::array({{{"menuBar", false}, {"openAtLogin", true}}})), ok(merged));
  EXPECT_EQ(loginItem.calls, std::vector<std::string>{"enable"});
  EXPECT_EQ(storedSettings(home), merged);
  EXPECT_EQ(reported, std::vector<Json>{merged});

  call("setSettings", Json::array({{{"openAtLogin", false}}}));
  EXPECT_EQ(loginItem.calls, (std::vector<std::string>{"enable", "disable"}));
  EXPECT_FALSE(loginItem.on);
}

// Wraps the value from the inside out, one array a round: a depth of 2 around 0 gives [[0]], and a
// depth of 0 gives the value itself.
Json nestedArrays(std::size_t depth, Json inner = 0) {
  for (std::size_t i = 0; i < depth; ++i) inner = Json::array({inner});
  return inner;
}

// settings.json is read at every start: a patch must not make it unreadable (too deep) or
// huge (pretty-printing indents every line by its depth).
TEST_F(BridgeCommands, SetSettingsRefusesAPatchTooDeepOrTooBigToStore) {
  std::vector<Json> reported;
  bridge->onSettings = [&](const Json& s) { reported.push_back(s); };
  Store::setSettings({{"theme", "dark"}});
  const std::string before = readFile(home.dataDir() / "settings.json");
  struct Case {
    const char* name;
    Json value;
  };
  // The settings object adds a level around the value, so maxDepth arrays are already one too
  // many. The second value is small when written compactly, but pretty-printed each of its 3000
  // zeros takes a line; even at one space a level, 480 levels come to 1,440,000 spaces.
  const Case refused[] = {
      {"past_the_depth_limit", nestedArrays(json::maxDepth)},
      {"deep_and_wide", nestedArrays(480, Json(std::vector<int>(3000, 0)))},
  };
  for (const Case& c : refused) {
    // The patch also asks for the login item, to show that its size and depth are checked before
    // anything is changed. The expected reply has no "code", unlike those that fail() builds.
    EXPECT_EQ(call("setSettings", Json::array({{{"x", c.value}, {"openAtLogin", true}}})),
              (Json{{"ok", false}, {"error", "Bad call"}}))
        << c.name;
    EXPECT_EQ(readFile(home.dataDir() / "settings.json"), before) << c.name;
  }
  EXPECT_TRUE(reported.empty());
  EXPECT_TRUE(loginItem.calls.empty()) << "nothing of a refused patch is applied";

  // Just inside the limit, with room left for the levels around it: such a patch is stored and
  // read back unchanged.
  const Json deepButStorable = nestedArrays(json::maxDepth - 2);
  EXPECT_EQ(call("setSettings", Json::array({{{"x", deepButStorable}}}))["ok"], true);
  EXPECT_EQ(Store::settings()["x"], deepButStorable);
}

// The login item is tried first because it is the step the system can refuse. Storing first would
// leave a file that claims a state the system does not have.
TEST_F(BridgeCommands, ARefusedLoginItemStoresNothingAndTellsNoOne) {
  std::vector<Json> reported;
  bridge->onSettings = [&](const Json& s) { reported.push_back(s); };
  Store::setSettings({{"sounds", true}});
  // Sets the switch to a known state, so that finding it on at the end means the patch's false was
  // not applied.
  Sounds::setOn(true);
  loginItem.refusal = "Permission denied";

  // Both directions are refused, and the harmless keys in the same patch are dropped with the
  // refused one: a patch takes effect as a whole or not at all.
  for (bool on : {true, false}) {
    EXPECT_EQ(
        call("setSettings", Json::array({{{"openAtLogin", on}, {"sounds", false}, {"menuBar", false}}})),
        fail("macOS didn’t let the Hub change Open at Login: Permission denied", "error"));
  }
  EXPECT_EQ(storedSettings(home), (Json{{"formats", {{"au", true}, {"vst3", true}}}, {"sounds", true}}));
  EXPECT_TRUE(Sounds::on());
  EXPECT_TRUE(reported.empty());
}

TEST_F(BridgeCommands, AnOpenAtLoginThatIsNotABooleanIsStoredAsSentAndTouchesNoLoginItem) {
  // Only true and false reach the system. Other values are kept like any unknown setting.
  EXPECT_EQ(call("setSettings", Json::array({{{"openAtLogin", "yes"}}}))["data"]["openAtLogin"], "yes");
  EXPECT_TRUE(loginItem.calls.empty());
  EXPECT_EQ(storedSettings(home)["openAtLogin"], "yes");
}

TEST_F(BridgeCommands, APatchThatIsNotADictionaryChangesNothing) {
  Store::setSettings({{"menuBar", false}});
  // No argument, a string and an array all act like an empty patch: the call succeeds and returns
  // the settings as they are.
  for (const Json& args : {Json::array(), Json::array({"menuBar"}), Json::array({Json::array({1})})})
    EXPECT_EQ(call("setSettings", args), ok(Store::settings())) << args.dump();
  EXPECT_EQ(storedSettings(home), (Json{{"formats", {{"au", true}, {"vst3", true}}}, {"menuBar", false}}));
}

// Moving the clock before each further hover means a silent one comes from the switch and not from
// two hovers at the same instant.
TEST_F(BridgeCommands, SoundsFollowAPatchWithABooleanSoundsOnly) {
  call("hover");
  EXPECT_EQ(audio.plays, 1);

  call("setSettings", Json::array({{{"sounds", false}}}));
  clock.now += 1;
  call("hover");
  EXPECT_EQ(audio.plays, 1) << "switched off at once";

  // A patch without "sounds" leaves the switch alone, even though the file now says otherwise.
  std::filesystem::path file = home.dataDir() / "settings.json";
  // Written past the Store, so file and switch now disagree. Were the switch reloaded from the
  // merged settings, the next hover would sound.
  writeFile(file, R"({"sounds": true})");
  call("setSettings", Json::array({{{"menuBar", true}}}));
  clock.now += 1;
  call("hover");
  EXPECT_EQ(audio.plays, 1);

  call("setSettings", Json::array({{{"sounds", "on"}}}));  // not a Boolean
  // The text "on" is stored but is no Boolean, so the switch stays where the last real false put
  // it.
  EXPECT_FALSE(Sounds::on());
  call("setSettings", Json::array({{{"sounds", true}}}));
  clock.now += 1;
  call("hover");
  EXPECT_EQ(audio.plays, 2);
}

// ---- desktop services ------------------------------------------------------------------

TEST_F(BridgeCommands, CopyPutsStringZeroOnThePasteboard) {
  // A missing or non-text argument counts as an empty string, and that still goes to the
  // pasteboard, so four calls leave four entries.
  for (const Json& args : {Json::array({"licence-123"}), Json::array({""}), Json::array(), Json::array({42})})
    EXPECT_EQ(call("copy", args), ok(nullptr));
  EXPECT_EQ(pasteboard.texts, (std::vector<std::string>{"licence-123", "", "", ""}));
}

TEST_F(BridgeCommands, OpenWebOpensOnlyWellFormedHttpsAddresses) {
  const std::string opened[] = {"https://quordsp.com/halcyon", "https://quordsp.com/a?b=c&d=%20e#top",
                                "https://[::1]:8443/x"};
  // The scheme must be lower-case https. Spaces, a broken escape and a raw non-ASCII letter make
  // an address malformed; none of these is repaired first. The reply is the same null success as
  // for an opened address, so the page cannot tell the difference.
  const Json ignored[] = {"http://quordsp.com",
                          "HTTPS://quordsp.com",
                          "Https://quordsp.com",
                          "mailto:help@quordsp.com",
                          "file:///etc/passwd",
                          "javascript:alert(1)",
                          "not an address",
                          "",
                          "https://quor dsp.com",
                          "https://quordsp.com/%zz",
                          "https://quordsp.com/\u00e9",
                          " https://quordsp.com",
                          42,
                          nullptr};
  for (const std::string& a : opened) EXPECT_EQ(call("openWeb", {a}), ok(nullptr)) << a;
  for (const Json& a : ignored) EXPECT_EQ(call("openWeb", Json::array({a})), ok(nullptr)) << a.dump();
  // Comparing the whole list in order shows at once that the good addresses went out unchanged and
  // that nothing from the ignored ones was added.
  EXPECT_EQ(workspace.opened, std::vector<std::string>(std::begin(opened), std::end(opened)));
}

TEST_F(BridgeCommands, OpenFolderCreatesThePlugInFolderAndOpensItsFileAddress) {
  // A home with a space and a non-ASCII letter shows that the address is escaped.
  const auto odd = home.root() / "my home é";
  std::filesystem::create_directories(odd);
  // The folder is found through HOME at the time of the call, so changing it after the bridge was
  // made still takes effect.
  setEnv("HOME", odd.c_str());
  EXPECT_EQ(call("openFolder"), ok(nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(odd / ".vst3"));
  // The space becomes %20, and é becomes %C3%A9, its two UTF-8 bytes escaped one by one.
  EXPECT_EQ(workspace.opened,
            std::vector<std::string>{"file://" + home.root().string() + "/my%20home%20%C3%A9/.vst3"});
  EXPECT_EQ(call("openFolder"), ok(nullptr)) << "an existing folder is fine";
  EXPECT_EQ(workspace.opened.size(), 2u);
}

TEST_F(BridgeCommands, OpenFolderThatCannotBeCreatedFailsWithCodeErrorAndOpensNothing) {
  // A plain file at the folder's path makes creating the folder fail on any system, without
  // depending on permissions, which would not stop a test run as root.
  writeFile(home.vst3Dir(), "a file where a folder belongs");
  const Json reply = call("openFolder");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["code"], "error");
  // The wording comes from the system and may vary, so only the folder's name is looked for in it.
  EXPECT_NE(json::string(reply, "error").find(".vst3"), std::string::npos) << reply.dump();
  EXPECT_TRUE(workspace.opened.empty());
}

}  // namespace
}  // namespace hub::test
