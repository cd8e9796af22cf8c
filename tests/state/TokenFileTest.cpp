// The sign-in token in the private file "session" of the data folder (keychain off).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>

#include "CreationLog.h"
#include "platform/Platform.h"
#include "state/Store.h"
#include "support/TestEnv.h"
#include "util/Info.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::writeFile;

/// Fails the test on any use: with the keychain off, nothing may reach it.
struct UntouchableKeychain : platform::Keychain {
  std::optional<std::string> find() override {
    ADD_FAILURE() << "keychain read";
    return std::nullopt;
  }
  void remove() override { ADD_FAILURE() << "keychain delete"; }
  void add(const std::string&, const std::string&) override { ADD_FAILURE() << "keychain add"; }
};

class TokenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    Info::replaceForTesting({{"QuorUseKeychain", false}});
    platform::Services s;
    s.keychain = &keychain;
    platform::install(s);
    fs::create_directories(env.dataDir());
  }
  fs::path file() const { return env.dataDir() / "session"; }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  test::TestHome env;
  UntouchableKeychain keychain;
};

struct ReadCase {
  const char* name;
  std::optional<std::string> fileBytes;
  std::optional<std::string> token;
};

class TokenFileRead : public TokenFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TokenFileRead, TokenIsTheFileTextExactly) {
  const auto& c = GetParam();
  if (c.fileBytes) writeFile(file(), *c.fileBytes);
  EXPECT_EQ(Store::token(), c.token);
}

INSTANTIATE_TEST_SUITE_P(Store, TokenFileRead,
                         ::testing::Values(ReadCase{"noFile", std::nullopt, std::nullopt},
                                           ReadCase{"plain", "abc.DEF-123", "abc.DEF-123"},
                                           ReadCase{"trailingNewlineIsKept", "tok\n", "tok\n"},
                                           ReadCase{"spacesAreNotTrimmed", "  tok \t", "  tok \t"},
                                           ReadCase{"emptyFileIsAnEmptyToken", "", ""},
                                           ReadCase{"unicode", "t\xc3\xb6k\xe2\x9c\x93",
                                                    "t\xc3\xb6k\xe2\x9c\x93"},
                                           ReadCase{"notUtf8MeansSignedOut", "tok\xff\xfe", std::nullopt}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TokenFile, FolderInPlaceOfTheFileMeansSignedOut) {
  fs::create_directories(file());
  EXPECT_EQ(Store::token(), std::nullopt);
}

class TokenFileWrite : public TokenFile, public ::testing::WithParamInterface<mode_t> {};

// The file is made with 0600 from its first moment, whatever the umask: a file created wider
// and narrowed afterwards would be readable by others for that moment.
TEST_P(TokenFileWrite, FileHoldsTheExactBytesAndIsNeverWiderThan0600) {
  mode_t old = ::umask(GetParam());
  std::vector<test::Creation> made;
  {
    test::CreationLog log;
    Store::setToken("tok\n\xe2\x9c\x93");
    made = log.creations();
  }
  ::umask(old);
  EXPECT_EQ(readFile(file()), "tok\n\xe2\x9c\x93");
  EXPECT_EQ(mode(file()), 0600u);
  ASSERT_FALSE(made.empty()) << "the creation of the token file was not seen";
  for (const auto& c : made)
    EXPECT_EQ(c.mode & 0077, 0u) << c.path << " created with mode " << std::oct << c.mode;
  // Only the token file itself is left, beside the empty lock file writers share; no
  // temporary copy of the secret.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(env.dataDir())) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"session", "session.lock"}));
  EXPECT_EQ(fs::file_size(env.dataDir() / "session.lock"), 0u);
  EXPECT_EQ(Store::token(), "tok\n\xe2\x9c\x93");
}

INSTANTIATE_TEST_SUITE_P(Store, TokenFileWrite, ::testing::Values(0000, 0022, 0077), [](const auto& p) {
  return "umask0" + std::to_string(p.param / 8 % 8) + std::to_string(p.param % 8);
});

// Whoever could read the wider file (and still holds it open) must not see the new token.
TEST_F(TokenFile, WiderFileLeftByAnotherProgramIsReplacedNotRewritten) {
  writeFile(file(), "old");
  fs::permissions(file(), fs::perms(0644));
  int reader = ::open(file().c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  {
    test::CreationLog log;
    Store::setToken("new");
    for (const auto& c : log.creations()) EXPECT_EQ(c.mode & 0077, 0u) << c.path;
  }
  char seen[16] = {};
  ssize_t n = ::pread(reader, seen, sizeof seen, 0);
  ::close(reader);
  EXPECT_EQ(std::string(seen, n > 0 ? static_cast<size_t>(n) : 0), "old");
  EXPECT_EQ(readFile(file()), "new");
  EXPECT_EQ(mode(file()), 0600u);
}

TEST_F(TokenFile, ForgettingRemovesTheFile) {
  Store::setToken("tok");
  ASSERT_TRUE(fs::exists(file()));
  Store::setToken(std::nullopt);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(Store::token(), std::nullopt);
}

TEST_F(TokenFile, ForgettingWithoutAFileDoesNothingVisible) {
  Store::setToken(std::nullopt);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(Store::token(), std::nullopt);
  EXPECT_EQ(std::distance(fs::directory_iterator(env.dataDir()), fs::directory_iterator()), 0);
}

TEST_F(TokenFile, FirstReadIsCachedForTheLifeOfTheProcess) {
  writeFile(file(), "first");
  EXPECT_EQ(Store::token(), "first");
  writeFile(file(), "written by another process");
  EXPECT_EQ(Store::token(), "first");
  fs::remove(file());
  EXPECT_EQ(Store::token(), "first");
}

TEST_F(TokenFile, SetTokenReplacesTheCacheWithoutReadingTheFile) {
  writeFile(file(), "on disk");
  Store::setToken(std::nullopt);
  EXPECT_EQ(Store::token(), std::nullopt);
  Store::setToken("again");
  EXPECT_EQ(Store::token(), "again");
}

// Keychain on, but no keychain service at all: the token file must survive, or the user
// would be signed out at the next start.
TEST(TokenWithoutKeychainService, FileTokenIsUsedAndKept) {
  test::TestHome env;
  Info::replaceForTesting({{"QuorUseKeychain", true}});
  platform::install({});
  writeFile(env.dataDir() / "session", "tok");
  EXPECT_EQ(Store::token(), "tok");
  EXPECT_EQ(readFile(env.dataDir() / "session"), "tok");
}

}  // namespace
}  // namespace hub
