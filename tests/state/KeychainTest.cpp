// The sign-in token in a real Secret Service: each case runs inside keyring-session.sh, with
// a gnome-keyring of its own on a private bus. The items are checked through libsecret
// directly, as another program would find them.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/GLibHandles.h"
#include "platform/linux/Linux.h"
#include "state/Store.h"
#include "support/TestEnv.h"
#include "util/Info.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

using platform::linux_::GCharPtr;
using platform::linux_::GErrorSlot;
using test::readFile;
using test::writeFile;

// Signs in and out through Store and checks the two places a token can rest: the keychain item and
// the file named session in the data folder. Store reaches the keychain through the SecretKeychain
// that the fixture installs, while items() and storeItem() talk to the Secret Service past it, to
// inspect or plant items independently. Item holds the label, secret and schema name of one match,
// so that a whole result can be compared at once. The fixture stops a case before its body if the
// private keyring's variable is not set.
struct Item {
  std::string label;
  std::string secret;
  std::string schema;
  bool operator==(const Item&) const = default;
};

// GoogleTest uses this to print mismatches. PrintToString quotes and escapes the secret, so
// newlines and odd bytes stay visible.
std::ostream& operator<<(std::ostream& os, const Item& i) {
  return os << "{" << i.label << ", " << testing::PrintToString(i.secret) << ", " << i.schema << "}";
}

// Matches on service and account only, whatever schema an item was stored with.
const SecretSchema* anySchema() {
  static const SecretSchema s = [] {
    // The zeroed remainder matters: libsecret reads attributes up to the first entry with a null
    // name.
    SecretSchema v{};
    v.name = "com.quordsp.hub";
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

/// Every item of service "com.quordsp.hub" and account "session".
std::vector<Item> items() {
  GErrorSlot error;
  // Without SECRET_SEARCH_ALL only one match would come back, and a leftover duplicate item would
  // go unnoticed.
  GList* found = secret_password_search_sync(
      anySchema(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, error.out(), "service", "com.quordsp.hub", "account", "session", nullptr);
  EXPECT_FALSE(error) << error.message();
  std::vector<Item> out;
  for (GList* l = found; l; l = l->next) {
    auto* r = static_cast<SecretRetrievable*>(l->data);
    Item item;
    GCharPtr label(secret_retrievable_get_label(r));
    item.label = label ? label.get() : "";
    // An unreadable secret leaves the field empty, so it shows up as a mismatch in the comparison.
    if (SecretValue* v = secret_retrievable_retrieve_secret_sync(r, nullptr, nullptr)) {
      gsize n = 0;
      const gchar* data = secret_value_get(v, &n);
      // Takes the length from libsecret, since a secret is bytes and may contain zeros.
      item.secret.assign(data, n);
      secret_value_unref(v);
    }
    if (GHashTable* attrs = secret_retrievable_get_attributes(r)) {
      if (auto* name = static_cast<const char*>(g_hash_table_lookup(attrs, "xdg:schema"))) item.schema = name;
      g_hash_table_unref(attrs);
    }
    out.push_back(item);
  }
  // The list holds a reference to each item, so both the nodes and the references are released
  // here.
  g_list_free_full(found, g_object_unref);
  return out;
}

/// An item as an earlier run (or another program) left it.
void storeItem(const std::string& bytes, const char* contentType) {
  // Stored as binary with a content type, because one case plants bytes that are not valid UTF-8.
  SecretValue* v = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), contentType);
  GErrorSlot error;
  bool ok = secret_password_store_binary_sync(anySchema(), SECRET_COLLECTION_DEFAULT, "QuorDSP Hub", v,
                                              nullptr, error.out(), "service", "com.quordsp.hub", "account",
                                              "session", nullptr);
  secret_value_unref(v);
  ASSERT_TRUE(ok) << error.message();
}

class Keychain : public ::testing::Test {
 protected:
  void SetUp() override {
    // Outside keyring-session.sh these cases would reach the user's own keyring.
    ASSERT_NE(std::getenv("QUOR_TEST_KEYRING"), nullptr) << "run through tests/state/keyring-session.sh";
    Info::replaceForTesting({{"QuorUseKeychain", true}});
    platform::Services s;
    s.keychain = &secret;
    platform::install(s);
    fs::create_directories(env.dataDir());
  }
  fs::path file() const { return env.dataDir() / "session"; }

  test::TestHome env;
  platform::linux_::SecretKeychain secret;
};

Item hubItem(const std::string& secret) {
  return {"QuorDSP Hub", secret, "com.quordsp.hub"};
}

TEST_F(Keychain, SetTokenStoresOneItemWithTheHubsIdentity) {
  // The newline and the three-byte UTF-8 character must come back byte for byte, with no trimming
  // on the way.
  Store::setToken("tok\n\xe2\x9c\x93");
  EXPECT_EQ(items(), std::vector<Item>{hubItem("tok\n\xe2\x9c\x93")});
  EXPECT_EQ(Store::token(), "tok\n\xe2\x9c\x93");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Keychain, NewTokenReplacesTheOldItem) {
  Store::setToken("first");
  Store::setToken("second");
  EXPECT_EQ(items(), std::vector<Item>{hubItem("second")});
  // Asks the keychain directly, so a token that Store merely remembers cannot satisfy the check.
  EXPECT_EQ(secret.find(), "second");
}

TEST_F(Keychain, ForgettingDeletesTheItem) {
  Store::setToken("tok");
  Store::setToken(std::nullopt);
  EXPECT_EQ(items(), std::vector<Item>{});
  EXPECT_EQ(secret.find(), std::nullopt);
  EXPECT_EQ(Store::token(), std::nullopt);
}

TEST_F(Keychain, FirstReadFindsTheTokenOfAnEarlierRun) {
  storeItem("from last run", "text/plain");
  // Nothing in this case has called setToken(), so the value has to come from the stored item.
  EXPECT_EQ(Store::token(), "from last run");
  EXPECT_EQ(items(), std::vector<Item>{hubItem("from last run")});
}

TEST_F(Keychain, TokenOnlyInTheFileMovesIntoTheKeychain) {
  writeFile(file(), "file token\n");
  // The read itself does the move: afterwards the file is gone and the item holds the same bytes,
  // trailing newline included.
  EXPECT_EQ(Store::token(), "file token\n");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(items(), std::vector<Item>{hubItem("file token\n")});
}

TEST_F(Keychain, KeychainWinsOverAFileAndSignOutForgetsBoth) {
  storeItem("keychain token", "text/plain");
  writeFile(file(), "stale file token");
  EXPECT_EQ(Store::token(), "keychain token");
  // Signing out has to clear both places, although only the keychain's token was in use.
  Store::setToken(std::nullopt);
  EXPECT_EQ(items(), std::vector<Item>{});
  // A file left behind would sign the user in again at the next start.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Keychain, SecretThatIsNotUtf8MeansSignedOut) {
  // The bytes ff and fe never occur in UTF-8. Such a secret is reported as no token rather than
  // passed on.
  storeItem("tok\xff\xfe", "application/octet-stream");
  EXPECT_EQ(secret.find(), std::nullopt);
  EXPECT_EQ(Store::token(), std::nullopt);
}

// With no display to ask for the password, the locked item cannot be read.
TEST_F(Keychain, LockedKeyringMeansSignedOut) {
  storeItem("tok", "text/plain");
  GErrorSlot error;
  platform::linux_::GObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, error.out()));
  ASSERT_TRUE(service) << error.message();
  GList* collections = secret_service_get_collections(service.get());
  gint locked = secret_service_lock_sync(service.get(), collections, nullptr, nullptr, error.out());
  g_list_free_full(collections, g_object_unref);
  // The call returns how many collections it locked. With none locked the token would still be
  // readable and the case would prove nothing.
  ASSERT_GT(locked, 0) << error.message();
  EXPECT_EQ(Store::token(), std::nullopt);
}

TEST_F(Keychain, NoSecretServiceMeansSignedOut) {
  // No socket exists at this path, so connecting to the bus fails.
  test::setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quor-test-bus");
  EXPECT_EQ(Store::token(), std::nullopt);
  Store::setToken("lost");  // silent
  // The token could not be stored, yet it still serves for the rest of this run.
  EXPECT_EQ(Store::token(), "lost");
}

TEST_F(Keychain, NoSecretServiceKeepsTheFileTokenForTheNextStart) {
  test::setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quor-test-bus");
  writeFile(file(), "file token");
  EXPECT_EQ(Store::token(), "file token");
  // The file may go only once the keychain has taken the token; removing it earlier would lose the
  // sign-in.
  EXPECT_EQ(readFile(file()), "file token");
}

}  // namespace
}  // namespace hub
