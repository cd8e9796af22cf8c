// The hover click's switch, throttle and player pool, against a recording audio service and a
// clock the test moves by hand.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "shell/Sounds.h"
#include "state/Paths.h"
#include "support/TestEnv.h"

namespace {

using namespace hub;
namespace fs = std::filesystem;

// Drives Sounds::hover() through fake services and checks which files it loads and which player
// replays. Log is the shared record: the audio fake appends to loads, and the players it makes
// append to plays through a reference to the same object. A case moves the clock and hovers in one
// step with hoverAt(), then compares the log. Sounds keeps its state from one call to the next, so
// the fixture installs the services and resets it before each case, and resets it again
// afterwards.
struct Log {
  std::vector<std::pair<fs::path, double>> loads;
  std::vector<int> plays;  // player number per replay
};

class RecordingPlayer : public platform::AudioPlayer {
 public:
  RecordingPlayer(Log& log, int number) : log_(log), number_(number) {}
  void replay() override { log_.plays.push_back(number_); }

 private:
  Log& log_;
  int number_;
};

// Loads succeed while `loadable` says so; players are numbered in load order from 0.
class RecordingAudio : public platform::Audio {
 public:
  explicit RecordingAudio(Log& log) : log_(log) {}
  std::function<bool(int attempt)> loadable = [](int) { return true; };
  std::unique_ptr<platform::AudioPlayer> load(const fs::path& file, double volume) override {
    log_.loads.emplace_back(file, volume);
    // Failed attempts advance attempts_ but not made_, so player numbers have no gaps. If attempts
    // 0 and 3 fail, attempts 1, 2, 4 and 5 become players 0 to 3.
    if (!loadable(attempts_++)) return nullptr;
    return std::make_unique<RecordingPlayer>(log_, made_++);
  }

 private:
  Log& log_;
  int attempts_ = 0;
  int made_ = 0;
};

struct ManualClock : platform::Clock {
  double now = 1000.0;
  double uptime() override { return now; }
};

class SoundsTest : public ::testing::Test {
 protected:
  test::TestHome home;
  Log log;
  RecordingAudio audio{log};
  ManualClock clock;

  void SetUp() override {
    platform::Services s;
    s.audio = &audio;
    s.clock = &clock;
    platform::install(s);
    Sounds::resetForTesting();
  }
  void TearDown() override {
    Sounds::resetForTesting();
    // The installed services point at members of this fixture, so they are replaced before those
    // members are destroyed.
    platform::install({});
  }
  void storeSettings(const std::string& json) { test::writeFile(home.dataDir() / "settings.json", json); }
  void hoverAt(double t) {
    clock.now = t;
    Sounds::hover();
  }
};

TEST_F(SoundsTest, TheFirstHoverPreparesSixPlayersOfTheClickAtLowVolume) {
  hoverAt(1000.0);
  ASSERT_EQ(log.loads.size(), 6u);
  for (const auto& [file, volume] : log.loads) {
    EXPECT_EQ(file, Paths::ui() / "sounds" / "hover.mp3");
    EXPECT_DOUBLE_EQ(volume, 0.225);
  }
  EXPECT_EQ(log.plays, std::vector<int>{0});
  hoverAt(1001.0);
  EXPECT_EQ(log.loads.size(), 6u) << "the pool is made once";
}

TEST_F(SoundsTest, SoundsOffInTheSettingsPlayNothingAndNeverLoadTheFile) {
  storeSettings(R"({"sounds": false})");
  EXPECT_FALSE(Sounds::on());
  hoverAt(1000.0);
  hoverAt(1001.0);
  EXPECT_TRUE(log.loads.empty());
  EXPECT_TRUE(log.plays.empty());
}

TEST_F(SoundsTest, SoundsAreOnUnlessFalseIsStored) {
  for (const char* settings : {"", R"({"sounds": true})", R"({"sounds": "no"})", R"({"sounds": 0})",
                               R"({"sounds": null})", "not json"}) {
    // The switch is read only on its first use, so without a reset each round would repeat the
    // first round's answer.
    Sounds::resetForTesting();
    storeSettings(settings);
    EXPECT_TRUE(Sounds::on()) << settings;
  }
}

TEST_F(SoundsTest, TheSwitchIsReadOnceAndThenFollowsTheBridge) {
  storeSettings(R"({"sounds": false})");
  EXPECT_FALSE(Sounds::on());
  storeSettings(R"({"sounds": true})");
  EXPECT_FALSE(Sounds::on()) << "the stored value is read only on the first use";
  Sounds::setOn(true);
  hoverAt(1000.0);
  EXPECT_EQ(log.plays.size(), 1u);
  Sounds::setOn(false);
  hoverAt(1001.0);
  EXPECT_EQ(log.plays.size(), 1u);
}

// Gaps of 30 ms and 20 ms after a played click are refused, and the 80 ms gap is accepted.
TEST_F(SoundsTest, AtMostOneClickPer45Milliseconds) {
  hoverAt(1000.000);
  hoverAt(1000.030);  // too soon
  hoverAt(1000.080);  // 80 ms after the last click that played
  hoverAt(1000.100);  // 20 ms after that one
  EXPECT_EQ(log.plays, (std::vector<int>{0, 1}));
}

TEST_F(SoundsTest, ThePlayersTakeTurnsAndTheSeventhClickReusesTheFirst) {
  // Steps of 50 ms clear the 45 ms throttle, so all seven hovers play and the seventh wraps round
  // to player 0.
  for (int i = 0; i < 7; ++i) hoverAt(1000.0 + 0.05 * i);
  EXPECT_EQ(log.plays, (std::vector<int>{0, 1, 2, 3, 4, 5, 0}));
}

TEST_F(SoundsTest, PlayersThatFailToLoadAreLeftOutOfThePool) {
  // Attempts 0 and 3 fail, which leaves four players, so the fifth click is the one that wraps to
  // player 0.
  audio.loadable = [](int attempt) { return attempt % 3 != 0; };  // 2 of 6 fail
  for (int i = 0; i < 5; ++i) hoverAt(1000.0 + 0.05 * i);
  EXPECT_EQ(log.loads.size(), 6u);
  EXPECT_EQ(log.plays, (std::vector<int>{0, 1, 2, 3, 0}));
}

TEST_F(SoundsTest, AMissingSoundFileKeepsEveryHoverSilent) {
  audio.loadable = [](int) { return false; };
  // The hovers are a full second apart, so the throttle cannot be what keeps them silent.
  for (int i = 0; i < 4; ++i) hoverAt(1000.0 + i);
  EXPECT_TRUE(log.plays.empty());
  EXPECT_EQ(log.loads.size(), 6u) << "a failed pool is not loaded again on every hover";
}

TEST_F(SoundsTest, TheFirstClickPlaysWhateverTheClocksOrigin) {
  // A clock at zero must not look like a click that has just played. The second hover, 10 ms
  // later, is throttled as usual.
  hoverAt(0.0);
  hoverAt(0.01);
  EXPECT_EQ(log.plays, std::vector<int>{0});
}

TEST(SoundsWithoutServices, NoAudioServiceIsSilent) {
  test::TestHome home;
  platform::install({});
  Sounds::resetForTesting();
  EXPECT_NO_THROW(Sounds::hover());
}

}  // namespace
