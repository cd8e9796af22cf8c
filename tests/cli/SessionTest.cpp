// The command line's session: a real Bridge on a real GLib main loop, with events read back
// out of the exact script text the page would run.

#include <gtest/gtest.h>

#include <thread>

#include "cli/Session.h"
#include "platform/linux/Linux.h"
#include "support/TestEnv.h"

namespace hub::test {
namespace {

// Checks the command line's session at two levels. The first tests take the event script text
// alone: what Bridge::eventScript writes must parse back to the same name and data, and near
// misses must be refused. The CliSession tests then run a whole Session over an installed GLib
// queue, sending requests and comparing the replies and the events handed to the callback.
TEST(CliEventScript, ReadsBackWhatTheBridgeWrote) {
  // The tricky string holds the script's own separators, ".n, " and ".d)", so a parser that cuts
  // at the first match would split the data.
  const Json datas[] = {nullptr,
                        true,
                        42,
                        "plain",
                        "tricky .n, {\"n\":\"x\"} .d) text",
                        "\u2028 line separator, é, 🎛",
                        {{"id", "halcyon"}, {"pct", 40}},
                        Json::array({1, {{"a", nullptr}}})};
  for (const Json& d : datas) {
    EXPECT_EQ(cli::parseEventScript(Bridge::eventScript("progress", d)),
              (Json{{"event", "progress"}, {"data", d}}))
        << d.dump();
  }
}

TEST(CliEventScript, RejectsTextThatIsNotAnEventScript) {
  const std::string j = R"({"d":1,"n":"x"})";
  const std::string other = R"({"d":2,"n":"x"})";
  // In order: other code, nothing, two differing objects, swapped fields, a trailing semicolon,
  // and a number in place of the object.
  for (const std::string& s : {std::string("alert(1)"), std::string(""),
                               "window.__hubEmit && window.__hubEmit(" + j + ".n, " + other + ".d)",
                               "window.__hubEmit && window.__hubEmit(" + j + ".d, " + j + ".n)",
                               "window.__hubEmit && window.__hubEmit(" + j + ".n, " + j + ".d);",
                               std::string("window.__hubEmit && window.__hubEmit(1.n, 1.d)")})
    EXPECT_FALSE(cli::parseEventScript(s)) << s;
}

class CliSession : public ::testing::Test {
 protected:
  CliSession() {
    setEnv("QUOR_API", "local");
    platform::Services s;
    s.queue = &queue;
    platform::install(s);
  }
  // The destructor body runs before members are destroyed, so the services stop pointing at queue
  // while it still exists.
  ~CliSession() override { platform::install({}); }

  TestHome home;
  platform::linux_::GLibMainQueue queue;
};

TEST_F(CliSession, EventsFromAnyThreadArriveInOrderBeforeTheNextReply) {
  std::vector<Json> events;
  cli::Session session([&](const Json& e) { events.push_back(e); });
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) session.bridge().emit("progress", {{"id", "x"}, {"pct", i}});
  });
  // Joining first fixes the order: the worker's events take indexes 0 to 99 and signedIn takes
  // 100.
  worker.join();
  session.bridge().emit("signedIn", nullptr);
  EXPECT_EQ(session.send(cli::request("ready")), (Json{{"ok", true}, {"data", nullptr}}));
  ASSERT_EQ(events.size(), 101u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(events[i], (Json{{"event", "progress"}, {"data", {{"id", "x"}, {"pct", i}}}}));
  EXPECT_EQ(events[100], (Json{{"event", "signedIn"}, {"data", nullptr}}));

  // No request follows this event, so settle() alone has to deliver it.
  session.bridge().emit("menu", "quit");
  session.settle();
  EXPECT_EQ(events.back(), (Json{{"event", "menu"}, {"data", "quit"}}));
}

TEST_F(CliSession, RequestsThatWaitForAWorkerAreAnsweredThroughTheMainLoop) {
  cli::Session session;
  EXPECT_EQ(session.send(cli::request("signup", {"Ann", "ann@example.com", "long enough"})),
            (Json{{"ok", true}, {"data", nullptr}}));
  const Json lib = session.send(cli::request("library"));
  EXPECT_EQ(lib["data"]["me"], (Json{{"name", "Ann"}, {"email", "ann@example.com"}}));
  EXPECT_EQ(session.send(Json("library")), (Json{{"ok", false}, {"error", "Bad call"}}));
}

}  // namespace
}  // namespace hub::test
