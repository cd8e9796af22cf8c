// The message protocol: request validation, the reply shapes, the lens fast path, events and
// the stale timer.

#include <filesystem>
#include <thread>

#include "Fakes.h"
#include "account/HubError.h"

namespace hub::test {
namespace {

using BridgeProtocol = BridgeTest;

// The queue is not pumped here: the reply must be there when receive returns, and the post count
// must stay zero.
TEST_F(BridgeProtocol, MalformedBodiesReplyBadCallAtOnceWithoutCode) {
  const Json bodies[] = {Json("library"),
                         Json(5),
                         Json(nullptr),
                         Json::array({"library"}),
                         Json::object(),
                         Json{{"fn", 5}},
                         Json{{"fn", nullptr}},
                         Json{{"fn", Json::array({"library"})}},
                         Json{{"args", Json::array()}}};
  for (const Json& body : bodies) {
    std::vector<Json> replies;
    bridge->receive(body, [&](Json r) { replies.push_back(std::move(r)); });
    ASSERT_EQ(replies.size(), 1u) << body.dump();
    EXPECT_EQ(replies[0], (Json{{"ok", false}, {"error", "Bad call"}})) << body.dump();
  }
  EXPECT_EQ(queue.postCount(), 0u);
}

// Returns inner wrapped in depth pairs, so nested(2, "[", "]") gives [[0]]. The inner value adds
// no level of its own.
std::string nested(std::size_t depth, const std::string& open, const std::string& close,
                   const std::string& inner = "0") {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// A body nested past the limit is refused before any copy or dump of it could overflow the
// stack; one just inside the limit is an ordinary call.
TEST_F(BridgeProtocol, BodiesNestedPastTheLimitReplyBadCall) {
  struct Case {
    const char* name;
    std::string text;
    bool bad;
  };
  const std::string call = R"({"fn":"status","args":)";
  // The call object is itself one level, so maxDepth - 1 lists inside it make exactly maxDepth,
  // and maxDepth lists make one too many. The later rows go far beyond the limit, lack closing
  // brackets or are not JSON, and must get the same reply.
  const Case cases[] = {
      {"at_the_limit", call + nested(json::maxDepth - 1, "[", "]") + "}", false},
      {"one_past_the_limit", call + nested(json::maxDepth, "[", "]") + "}", true},
      {"deep_arrays", call + nested(140000, "[", "]") + "}", true},
      {"deep_objects", call + "[" + nested(140000, R"({"a":)", "}") + "]}", true},
      {"deep_and_unclosed", call + std::string(200000, '['), true},
      {"not_json", "{\"fn\":", true},
  };
  for (const Case& c : cases) {
    std::vector<Json> replies;
    bridge->receive(Bridge::bodyOf(c.text), [&](Json r) { replies.push_back(std::move(r)); });
    // The condition is tested before any waiting, so a refusal given inside receive ends this at
    // once, while an accepted call can have its blocks run.
    ASSERT_TRUE(queue.runUntil([&] { return !replies.empty(); })) << c.name;
    ASSERT_EQ(replies.size(), 1u) << c.name;
    if (c.bad)
      EXPECT_EQ(replies[0], (Json{{"ok", false}, {"error", "Bad call"}})) << c.name;
    else
      EXPECT_EQ(replies[0]["ok"], true) << c.name;
  }
}

TEST_F(BridgeProtocol, NamesOutsideTheTableReplyUnknownCallWithTheNameAsSent) {
  // Names match by exact case and spacing. The empty string is still a string, so it is an unknown
  // call and not a bad one.
  for (const std::string name : {"Login", "LIBRARY", "lens ", "", "installAll", "hubupdate", "set_settings"})
    EXPECT_EQ(call(name), fail("Unknown call " + name, "error")) << name;
}

TEST_F(BridgeProtocol, EveryCommandOfTheTableIsKnown) {
  // Slots stay empty and the account calls run against the local mock: each answers
  // something, but never "Unknown call".
  const char* table[] = {"library",   "login",      "mfa",        "signup",      "logout",  "webSignIn",
                         "status",    "window",     "settings",   "setSettings", "hover",   "splash",
                         "ready",     "veil",       "openFolder", "copy",        "openWeb", "uninstall",
                         "hubUpdate", "hubInstall", "install"};
  // Guards the list above against a lost entry. The lens command is not in it and has its own test
  // further down.
  EXPECT_EQ(std::size(table), 21u);
  for (const char* name : table) {
    Json reply = call(name);
    EXPECT_NE(json::string(reply, "error").rfind("Unknown call", 0), 0u) << name << " → " << reply.dump();
    // A known command may fail here, but its failure must carry a code, which a "Bad call" reply
    // lacks.
    if (!json::optBool(reply, "ok").value_or(false)) {
      EXPECT_TRUE(reply.contains("code")) << name;
    }
  }
}

TEST_F(BridgeProtocol, SuccessAlwaysCarriesTheDataKeyEvenWhenNull) {
  for (const char* fn : {"ready", "hover", "window", "status", "splash", "copy"}) {
    Json reply = call(fn);
    EXPECT_EQ(reply, ok(nullptr)) << fn;
    EXPECT_TRUE(reply.contains("data")) << fn;
  }
}

TEST_F(BridgeProtocol, MissingOrNonListArgsRunTheCommandWithNoArguments) {
  std::vector<Json> statuses;
  bridge->onStatus = [&](const Json& s) { statuses.push_back(s); };
  EXPECT_EQ(send({{"fn", "status"}}), ok(nullptr));
  EXPECT_EQ(send({{"fn", "status"}, {"args", "x"}}), ok(nullptr));
  EXPECT_EQ(send({{"fn", "status"}, {"args", {{"name", "Ann"}}}}), ok(nullptr));  // an object, not a list
  // The arguments are a list this time, but the first one is itself a list and not an object, so
  // the callback gets an empty object, as in the three calls before.
  EXPECT_EQ(call("status", Json::array({Json::array({1})})), ok(nullptr));
  EXPECT_EQ(call("status", Json::array({{{"name", "Ann"}, {"updates", 2}}})), ok(nullptr));
  ASSERT_EQ(statuses.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(statuses[i], Json::object()) << i;
  EXPECT_EQ(statuses[4], (Json{{"name", "Ann"}, {"updates", 2}}));
}

TEST_F(BridgeProtocol, StringArgumentsReadAnythingButAStringAsEmpty) {
  std::vector<std::string> seen;
  bridge->onWindow = [&](const std::string& s) { seen.push_back(s); };
  // Only the last of the six holds a string. The callback must still run for the others, with an
  // empty string, so seen has six entries in call order.
  for (const Json& args : {Json::array({42}), Json::array({nullptr}), Json::array(), Json::array({true}),
                           Json::array({Json::object()}), Json::array({"close"})})
    call("window", args);
  EXPECT_EQ(seen, (std::vector<std::string>{"", "", "", "", "", "close"}));
}

TEST_F(BridgeProtocol, SplashPassesItsNumberOnlyWhenTheThirdArgumentIsANumber) {
  struct Case {
    Json args;
    std::string a, b;
    double n;
  };
  // An integer such as 3 counts as a number, but true does not and gives 0. The strings are read
  // apart from the number: in the last row both are empty and -7.5 still arrives.
  const Case cases[] = {{Json::array({"in", "fade", 0.25}), "in", "fade", 0.25},
                        {Json::array({"in", "fade"}), "in", "fade", 0},
                        {Json::array({"a", "b", "x"}), "a", "b", 0},
                        {Json::array({"a", "b", true}), "a", "b", 0},
                        {Json::array({"a", "b", 3}), "a", "b", 3},
                        {Json::array({1, 2, -7.5}), "", "", -7.5}};
  for (const Case& c : cases) {
    std::optional<std::tuple<std::string, std::string, double>> got;
    bridge->onSplash = [&](const std::string& a, const std::string& b, double n) { got.emplace(a, b, n); };
    EXPECT_EQ(call("splash", c.args), ok(nullptr));
    ASSERT_TRUE(got) << c.args.dump();
    EXPECT_EQ(*got, std::make_tuple(c.a, c.b, c.n)) << c.args.dump();
  }
}

TEST_F(BridgeProtocol, LensAnswersSynchronouslyWithoutTheQueue) {
  std::vector<Json> given;
  auto lens = [&](const Json& args) {
    std::optional<Json> reply;
    bridge->receive({{"fn", "lens"}, {"args", args}}, [&](Json r) { reply = std::move(r); });
    EXPECT_TRUE(reply) << "lens must answer before receive returns";
    return reply.value_or(Json());
  };

  EXPECT_EQ(lens(Json::array()), ok(false));  // empty slot

  bridge->onLens = [&](const Json& list) {
    given.push_back(list);
    return true;
  };
  const Json records = Json::array({{{"id", "a"}, {"x", 1}}, {{"id", "b"}}});
  EXPECT_EQ(lens(Json::array()), ok(true));
  EXPECT_EQ(lens(Json::array({records})), ok(true));
  // One element that is not an object empties the whole list, so the good record beside the 5 is
  // not passed on.
  EXPECT_EQ(lens(Json::array({Json::array({{{"id", "a"}}, 5})})), ok(true));  // not all dictionaries
  EXPECT_EQ(lens(Json::array({{{"id", "a"}}})), ok(true));                    // a dictionary, not a list
  // Five calls were made, but the first found no callback, so four lists were recorded.
  ASSERT_EQ(given.size(), 4u);
  EXPECT_EQ(given[0], Json::array());
  EXPECT_EQ(given[1], records);
  EXPECT_EQ(given[2], Json::array());
  EXPECT_EQ(given[3], Json::array());

  // The callback's own result becomes the data of the reply; false is still a success.
  bridge->onLens = [](const Json&) { return false; };
  EXPECT_EQ(lens(Json::array()), ok(false));
  EXPECT_EQ(queue.postCount(), 0u);
}

TEST_F(BridgeProtocol, VeilRepliesWhenTheShellAnswersAndOnlyOnce) {
  EXPECT_EQ(call("veil", Json::array({"in"})), ok(false));  // empty slot

  std::function<void(bool)> answer;
  std::string asked;
  bridge->onVeil = [&](const std::string& step, std::function<void(bool)> done) {
    asked = step;
    // Kept past the end of the command, so the test decides when the veil answers.
    answer = std::move(done);
  };
  std::vector<Json> replies;
  bridge->receive({{"fn", "veil"}, {"args", {"out"}}}, [&](Json r) { replies.push_back(std::move(r)); });
  queue.runPending();
  EXPECT_EQ(asked, "out");
  EXPECT_TRUE(replies.empty()) << "the reply waits for the veil";
  // The first answer sends the reply directly, with no further pumping; the second is ignored, so
  // the result stays true.
  answer(true);
  answer(false);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], ok(true));
}

TEST_F(BridgeProtocol, AThrowingShellCallbackBecomesAnErrorReply) {
  bridge->onReady = [] { throw std::runtime_error("window went away"); };
  EXPECT_EQ(call("ready"), fail("window went away", "error"));
  // Lens replies inside receive, so an exception there has to be turned into a reply on that path
  // too and must not escape to the caller. The HubError keeps its own code, unlike the
  // runtime_error above.
  bridge->onLens = [](const Json&) -> bool { throw HubError("No glass here", "glass"); };
  std::optional<Json> reply;
  bridge->receive({{"fn", "lens"}}, [&](Json r) { reply = r; });
  EXPECT_EQ(reply, fail("No glass here", "glass"));
}

TEST(BridgeErrorReply, HubErrorsKeepMessageAndCodeOtherErrorsGetCodeError) {
  EXPECT_EQ(
      errorReply(std::make_exception_ptr(HubError("Can’t reach QuorDSP. Check your connection.", "offline"))),
      (Json{{"ok", false}, {"error", "Can’t reach QuorDSP. Check your connection."}, {"code", "offline"}}));
  EXPECT_EQ(errorReply(std::make_exception_ptr(std::runtime_error("disk full"))),
            (Json{{"ok", false}, {"error", "disk full"}, {"code", "error"}}));
  // The text is made of the error code's message and the path; the "cannot create directories"
  // part of the exception is left out.
  EXPECT_EQ(
      errorReply(std::make_exception_ptr(std::filesystem::filesystem_error(
          "cannot create directories", "/home/u/.vst3", std::make_error_code(std::errc::not_a_directory)))),
      (Json{{"ok", false}, {"error", "Not a directory (/home/u/.vst3)"}, {"code", "error"}}));
  // An int is not a std::exception and has no message, so the test asks only for the code and some
  // non-empty text.
  Json other = errorReply(std::make_exception_ptr(42));
  EXPECT_EQ(other["ok"], false);
  EXPECT_EQ(other["code"], "error");
  EXPECT_FALSE(json::string(other, "error").empty());
}

// ---- events ----------------------------------------------------------------------------

TEST_F(BridgeProtocol, EventScriptWritesTheJsonOnceAndInsertsItTwice) {
  // Object keys come out sorted, so d stands before n in the script.
  const std::string j = R"({"d":{"id":"halcyon","pct":40},"n":"progress"})";
  EXPECT_EQ(Bridge::eventScript("progress", {{"id", "halcyon"}, {"pct", 40}}),
            "window.__hubEmit && window.__hubEmit(" + j + ".n, " + j + ".d)");
  EXPECT_EQ(Bridge::eventScript("stale", nullptr),
            R"(window.__hubEmit && window.__hubEmit({"d":null,"n":"stale"}.n, {"d":null,"n":"stale"}.d))");
  // These bytes are not valid UTF-8, so writing the JSON throws. A caller of emit must not see
  // that, as the test of dropped events shows.
  EXPECT_THROW(Bridge::eventScript("x", std::string("\xff\xfe")), std::exception);
}

TEST_F(BridgeProtocol, EmitDeliversOnTheMainQueueAfterTheCallerReturns) {
  // A call to emit only posts, even on the test's own thread, so the sink stays empty until the
  // queue is pumped.
  bridge->emit("focus", true);
  EXPECT_TRUE(sink->scripts.empty());
  EXPECT_EQ(queue.runPending(), 1);
  ASSERT_EQ(sink->scripts.size(), 1u);
  EXPECT_EQ(sink->scripts[0], Bridge::eventScript("focus", true));
}

TEST_F(BridgeProtocol, EventsFromOtherThreadsKeepTheirCallOrder) {
  std::thread worker([this] {
    for (int i = 0; i < 200; ++i) bridge->emit("progress", {{"id", "x"}, {"pct", i}});
  });
  // Joining first puts all 200 worker events in the queue before menu, which must therefore be the
  // last of 201 scripts.
  worker.join();
  bridge->emit("menu", "quit");
  queue.runPending();
  ASSERT_EQ(sink->scripts.size(), 201u);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(sink->scripts[i], Bridge::eventScript("progress", {{"id", "x"}, {"pct", i}}));
  EXPECT_EQ(sink->scripts[200], Bridge::eventScript("menu", "quit"));
}

TEST_F(BridgeProtocol, EventsAreDroppedSilentlyWithoutAWebViewOrWithUnwritableData) {
  // The last byte begins a UTF-8 sequence that is never finished, so no script can be written. The
  // event after it must still arrive.
  bridge->emit("signinError", std::string("bad \xc3"));
  bridge->emit("signedIn", nullptr);
  queue.runPending();
  ASSERT_EQ(sink->scripts.size(), 1u);
  EXPECT_EQ(sink->scripts[0], Bridge::eventScript("signedIn", nullptr));

  bridge->emit("focus", false);  // the view goes away before the event is delivered
  sink.reset();
  EXPECT_NO_THROW(queue.runPending());

  // The test keeps its own reference to this sink, so an empty list afterwards means the pending
  // event was dropped with the bridge, not that the view was gone.
  auto again = std::make_shared<RecordingSink>();
  bridge->web = again;
  bridge->emit("focus", true);
  bridge.reset();  // and the bridge itself may be gone too
  EXPECT_NO_THROW(queue.runPending());
  EXPECT_TRUE(again->scripts.empty());
}

TEST_F(BridgeProtocol, StaleIsFirstSentSixHoursAfterStartNotAtStart) {
  queue.runPending();
  EXPECT_TRUE(sink->scripts.empty());
  ASSERT_EQ(queue.timers.size(), 1u);
  // Six hours are 6 * 3600 = 21600 seconds.
  EXPECT_EQ(queue.timers[0].first, 21600);
  for (int firing = 0; firing < 2; ++firing) {
    // The fake queue never runs timers by itself, so the test fires them by hand; the event still
    // goes through the main queue and needs the pump.
    queue.timers[0].second();
    queue.runPending();
  }
  EXPECT_EQ(sink->scripts, (std::vector<std::string>(2, Bridge::eventScript("stale", nullptr))));

  bridge.reset();  // the timer outlives the bridge and must not reach it
  EXPECT_NO_THROW(queue.timers[0].second());
  // Zero shows that the fired timer did not even post a block once the bridge was gone.
  EXPECT_EQ(queue.runPending(), 0);
}

}  // namespace
}  // namespace hub::test
