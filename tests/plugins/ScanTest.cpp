// The installed-plug-in scan over real bundle folders in a private home, and version order.

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugins/Scan.h"
#include "support/TestEnv.h"

namespace {

using namespace hub;
namespace fs = std::filesystem;

enum class Encoding { xml, binary };

// A key left as nullopt is not written into the plist at all, which is how the tests make a bundle
// without an identifier or a version.
struct Keys {
  std::optional<std::string> id;
  std::optional<std::string> version;
};

// Info.plist text as libplist writes it: both of Apple's encodings occur in real bundles.
std::string infoPlist(const Keys& keys, Encoding enc) {
  plist_t dict = plist_new_dict();
  // The name is present in every plist built here, so a bundle with neither identifier nor version
  // still has a non-empty dictionary.
  plist_dict_set_item(dict, "CFBundleName", plist_new_string("Test"));
  // Setting an item hands the new string node to the dictionary, so the one plist_free(dict) below
  // releases the whole tree.
  if (keys.id) plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(keys.id->c_str()));
  if (keys.version)
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(keys.version->c_str()));
  char* data = nullptr;
  uint32_t len = 0;
  if (enc == Encoding::xml) {
    plist_to_xml(dict, &data, &len);
  } else {
    plist_to_bin(dict, &data, &len);
  }
  // The length is passed explicitly because the binary encoding contains zero bytes, and a string
  // built from the pointer alone would stop at the first.
  std::string out(data, len);
  if (enc == Encoding::xml) {
    plist_to_xml_free(data);
  } else {
    plist_to_bin_free(data);
  }
  plist_free(dict);
  return out;
}

class ScanTest : public ::testing::Test {
 protected:
  test::TestHome home;

  // Anything other than "au" means the VST3 folder, so a misspelt format in a test does not fail
  // here.
  fs::path folder(const std::string& fmt) const { return fmt == "au" ? home.auDir() : home.vst3Dir(); }

  // Writes a bundle holding nothing but its Info.plist and returns its path, which tests compare
  // with the paths the scan reports. The name is used as given, so a test can choose a wrong
  // extension.
  fs::path bundle(const std::string& fmt, const std::string& name, const Keys& keys,
                  Encoding enc = Encoding::xml) {
    fs::path b = folder(fmt) / name;
    test::writeFile(b / "Contents/Info.plist", infoPlist(keys, enc));
    return b;
  }

  // Keys the scan's results by file name, so tests can look bundles up without relying on the
  // order in which the folder was read. File names are unique within one folder, so emplace drops
  // nothing when the list comes from a single format.
  static std::map<std::string, Scan::Bundle> byName(const std::vector<Scan::Bundle>& list) {
    std::map<std::string, Scan::Bundle> out;
    for (const auto& b : list) out.emplace(b.file.filename().string(), b);
    return out;
  }
};

// The order matters beyond this table: where two formats hold equal versions, the AU text is the
// one kept, as AnEqualVersionKeepsTheTextFoundFirst checks.
TEST_F(ScanTest, FormatTableIsAuThenVst3InTheFoldersTheirHostsScan) {
  ASSERT_EQ(Scan::formats().size(), 2u);
  EXPECT_STREQ(Scan::formats()[0].id, "au");
  EXPECT_STREQ(Scan::formats()[1].id, "vst3");
  EXPECT_EQ(Scan::dir("au"), home.home() / "Library/Audio/Plug-Ins/Components");
  EXPECT_EQ(Scan::dir("vst3"), home.home() / ".vst3");
  EXPECT_EQ(Scan::ext("au"), "component");
  EXPECT_EQ(Scan::ext("vst3"), "vst3");
}

TEST_F(ScanTest, NoPluginFoldersGiveAnEmptyDictionary) {
  EXPECT_TRUE(Scan::bundles("au").empty());
  EXPECT_TRUE(Scan::bundles("vst3").empty());
  const Json result = Scan::installed();
  // Being empty is not enough, as other JSON values can be empty too; callers get an object even
  // when nothing is installed.
  EXPECT_TRUE(result.is_object());
  EXPECT_TRUE(result.empty());
}

TEST_F(ScanTest, ReadsXmlAndBinaryInfoPlists) {
  bundle("au", "Xml.component", {"com.quordsp.xml", "1.2.0"}, Encoding::xml);
  bundle("vst3", "Bin.vst3", {"com.quordsp.bin", "3.4"}, Encoding::binary);
  // A binary property list stores text outside ASCII as UTF-16, so this identifier comes back
  // equal only if the reader converts it to UTF-8. The ASCII bundle above does not exercise that
  // path.
  bundle("vst3", "Ünï.vst3", {"com.quordsp.ünï", "1"}, Encoding::binary);

  auto au = Scan::bundles("au");
  ASSERT_EQ(au.size(), 1u);
  EXPECT_EQ(au[0].fmt, "au");
  EXPECT_EQ(au[0].file, home.auDir() / "Xml.component");
  EXPECT_EQ(au[0].id, "com.quordsp.xml");
  EXPECT_EQ(au[0].version, "1.2.0");

  auto vst3 = byName(Scan::bundles("vst3"));
  ASSERT_EQ(vst3.size(), 2u);
  EXPECT_EQ(vst3.at("Bin.vst3").id, "com.quordsp.bin");
  EXPECT_EQ(vst3.at("Bin.vst3").version, "3.4");
  EXPECT_EQ(vst3.at("Ünï.vst3").id, "com.quordsp.ünï");
}

// Each of the three rejected names has a readable plist with an identifier, so only the extension
// can exclude it. "Backup.vst3.bak" contains the right extension but ends in another, and
// "Wrong.component" has the extension of the other format.
TEST_F(ScanTest, OnlyTheExactLowerCaseExtensionCounts) {
  bundle("vst3", "Upper.VST3", {"com.quordsp.upper", "1"});
  bundle("vst3", "Backup.vst3.bak", {"com.quordsp.bak", "1"});
  bundle("vst3", "Wrong.component", {"com.quordsp.wrong", "1"});
  bundle("vst3", "Right.vst3", {"com.quordsp.right", "1"});
  auto found = Scan::bundles("vst3");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "com.quordsp.right");
}

// Nine entries go into the folder and two come out. A bundle needs a text identifier to be listed,
// while a version that is missing or not text only falls back to "0".
TEST_F(ScanTest, UnreadableOrIncompleteBundlesAreLeftOutAndAMissingVersionIsZero) {
  bundle("au", "NoVersion.component", {"com.quordsp.noversion", std::nullopt});
  bundle("au", "NoId.component", {std::nullopt, "1.0"}, Encoding::binary);
  fs::create_directories(home.auDir() / "Empty.component/Contents");
  test::writeFile(home.auDir() / "Garbage.component/Contents/Info.plist", "not a property list \x01\x02");
  test::writeFile(home.auDir() / "Flat.component", "a file, not a bundle");
  fs::create_directories(home.auDir() / "Fifo.component/Contents");
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here. A
  // scan that simply opened every Info.plist would hang on this bundle instead of failing.
  ASSERT_EQ(::mkfifo((home.auDir() / "Fifo.component/Contents/Info.plist").c_str(), 0644), 0);
  // Top level must be a dictionary; identifier and version must be text.
  test::writeFile(home.auDir() / "Array.component/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
  test::writeFile(home.auDir() / "NumericId.component/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                  "<integer>7</integer></dict></plist>");
  // The version is a real number, so it is treated as missing: the bundle stays listed with "0",
  // not "2.5".
  test::writeFile(home.auDir() / "NumericVersion.component/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                  "<string>com.quordsp.numver</string><key>CFBundleShortVersionString</key>"
                  "<real>2.5</real></dict></plist>");

  auto found = byName(Scan::bundles("au"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.at("NoVersion.component").version, "0");
  EXPECT_EQ(found.at("NumericVersion.component").id, "com.quordsp.numver");
  EXPECT_EQ(found.at("NumericVersion.component").version, "0");
}

// A binary property list of the given objects, object 0 at the top. Each object is an array
// of references, or a dictionary {"CFBundleIdentifier": "com.quordsp.deep", "Deep": ref}
// where refs holds {-1, ref}; four-byte references and offsets.
struct BinaryObject {
  bool dict = false;
  // A dictionary uses only the first entry, as the value of "Deep", and an empty list makes
  // binaryPlist throw. An array writes them all, so it may name one object many times or even name
  // itself.
  std::vector<std::uint32_t> refs;
};

std::string binaryPlist(std::vector<BinaryObject> objects) {
  // Two more objects: the key texts and the identifier, after the given ones.
  const std::uint32_t keyId = static_cast<std::uint32_t>(objects.size());
  // Appends v in big-endian order, as the format requires: be(out, 2000, 4) adds 00 00 07 D0.
  auto be = [](std::string& out, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // The low four bits of the marker hold a length below 15; a longer text has 0x5F, then 0x10 for
  // a one-byte integer, then the length. "Deep" starts with 0x54, while the 16 characters of
  // "com.quordsp.deep" start with 5F 10 10. One length byte limits the text to 255 characters.
  auto ascii = [](const std::string& s) {
    std::string head = s.size() < 15
                           ? std::string(1, static_cast<char>(0x50 | s.size()))
                           : std::string{static_cast<char>(0x5F), 0x10, static_cast<char>(s.size())};
    return head + s;
  };
  std::vector<std::string> bodies;
  for (const auto& o : objects) {
    std::string body;
    if (o.dict) {
      // A dictionary of two pairs. The format puts all key references before all value references,
      // so the order is key, key, value, value.
      body += static_cast<char>(0xD2);
      be(body, keyId, 4);
      be(body, keyId + 2, 4);
      be(body, keyId + 1, 4);
      be(body, o.refs.at(0), 4);
    } else {
      const std::size_t n = o.refs.size();
      // As with text, 15 in the low bits means that the count follows, here as a four-byte integer
      // announced by 0x12. The chain 2000 references wide needs this form.
      if (n < 15) {
        body += static_cast<char>(0xA0 | n);
      } else {
        body += static_cast<char>(0xAF);
        body += static_cast<char>(0x12);
        be(body, n, 4);
      }
      for (auto r : o.refs) be(body, r, 4);
    }
    bodies.push_back(body);
  }
  bodies.push_back(ascii("CFBundleIdentifier"));
  bodies.push_back(ascii("com.quordsp.deep"));
  bodies.push_back(ascii("Deep"));
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& b : bodies) {
    // The offset is taken before the body is appended, so it points at the object's marker; the
    // first is 8, just past the "bplist00" header.
    offsets.push_back(out.size());
    out += b;
  }
  const std::uint64_t table = out.size();
  for (auto o : offsets) be(out, o, 4);
  // The trailer is exactly 32 bytes and must come last, because readers find it from the end: six
  // filler bytes, the sizes of an offset and of a reference, the object count, the top object and
  // the start of the offset table.
  out += std::string(6, '\0');
  out += static_cast<char>(4);
  out += static_cast<char>(4);
  be(out, bodies.size(), 8);
  be(out, 0, 8);
  be(out, table, 8);
  return out;
}

// The top dictionary, then a chain of `depth` arrays, each holding the next `width` times.
std::string binaryChain(std::uint32_t depth, std::uint32_t width) {
  std::vector<BinaryObject> objects{{true, {1}}};
  // Array i refers to array i + 1, and the last one is empty, which ends the chain. The file grows
  // with depth times width, but array i occurs width^(i-1) times once the references are followed,
  // so a small file can describe a huge tree.
  for (std::uint32_t i = 1; i <= depth; ++i)
    objects.push_back(
        {false, i == depth ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>(width, i + 1)});
  return binaryPlist(objects);
}

// The doctype and the comment are there in the accepted case too, so a reader that limits nesting
// has to step over markup that is not an element.
std::string xmlNested(std::size_t depth) {
  std::string out =
      "<?xml version=\"1.0\"?><!DOCTYPE plist><plist version=\"1.0\"><dict><!-- nested -->"
      "<key>CFBundleIdentifier</key><string>com.quordsp.deep</string><key>Deep</key>";
  for (std::size_t i = 0; i < depth; ++i) out += "<array>";
  for (std::size_t i = 0; i < depth; ++i) out += "</array>";
  return out + "</dict></plist>";
}

struct PlistCase {
  // Also becomes the suffix of the test's name, so it may hold only letters, digits and
  // underscores.
  const char* name;
  std::string bytes;
  bool listed;
};

// Lets a failure show the case's name. GoogleTest finds this overload through the parameter's
// type, so it has to stay in the same namespace as PlistCase.
void PrintTo(const PlistCase& c, std::ostream* os) {
  *os << c.name;
}

// ScanTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BoundedPlist : public ScanTest, public ::testing::WithParamInterface<PlistCase> {};

// One hostile bundle must not crash or stall every later library call, nor hide the others.
TEST_P(BoundedPlist, HostileNestingOrSharingIsSkippedLikeAnUnreadableBundle) {
  const PlistCase& c = GetParam();
  // A normal neighbour in the same folder shows that refusing one bundle does not end the scan for
  // the rest.
  bundle("vst3", "Good.vst3", {"com.quordsp.good", "1.0"}, Encoding::binary);
  test::writeFile(Scan::dir("vst3") / "Hostile.vst3/Contents/Info.plist", c.bytes);
  auto found = byName(Scan::bundles("vst3"));
  EXPECT_TRUE(found.count("Good.vst3"));
  EXPECT_EQ(found.count("Hostile.vst3"), c.listed ? 1u : 0u);
  if (c.listed) {
    EXPECT_EQ(found.at("Hostile.vst3").id, "com.quordsp.deep");
  }
}

// Sharing is judged by its expanded size. With binaryChain(10, 2) the last array occurs 2^9 = 512
// times and the bundle is listed; with (40, 2) it would occur 2^39 times, and with (3, 2000) four
// million times, though its nesting is only three arrays deep. In the self-reference case array 1
// contains itself, so following it never ends.
INSTANTIATE_TEST_SUITE_P(
    Scan, BoundedPlist,
    ::testing::Values(PlistCase{"binary_modest_nesting", binaryChain(40, 1), true},
                      PlistCase{"binary_shared_but_small", binaryChain(10, 2), true},
                      PlistCase{"binary_100000_nested_arrays", binaryChain(100000, 1), false},
                      PlistCase{"binary_exponential_sharing", binaryChain(40, 2), false},
                      PlistCase{"binary_wide_sharing", binaryChain(3, 2000), false},
                      PlistCase{"binary_self_reference", binaryPlist({{true, {1}}, {false, {1}}}), false},
                      PlistCase{"xml_modest_nesting", xmlNested(40), true},
                      PlistCase{"xml_1000000_nested_arrays", xmlNested(1000000), false}),
    [](const auto& p) { return std::string(p.param.name); });

// 2.0.1 is below 2.1 because the second piece decides, 0 against 1. The whole object is compared,
// so an extra key would fail the test, as would an "au" entry for the bundle that exists only as
// VST3.
TEST_F(ScanTest, InstalledKeepsTheLowestVersionAndEveryFormatsPath) {
  auto au = bundle("au", "Echo.component", {"com.quordsp.echo", "2.0.1"});
  auto vst3 = bundle("vst3", "Echo.vst3", {"com.quordsp.echo", "2.1"}, Encoding::binary);
  bundle("vst3", "Solo.vst3", {"com.quordsp.solo", "0.9"});

  const Json result = Scan::installed();
  const Json expected = {
      {"com.quordsp.echo",
       {{"version", "2.0.1"}, {"formats", {{"au", au.string()}, {"vst3", vst3.string()}}}}},
      {"com.quordsp.solo",
       {{"version", "0.9"}, {"formats", {{"vst3", (home.vst3Dir() / "Solo.vst3").string()}}}}},
  };
  EXPECT_EQ(result, expected);
}

// A missing piece counts as zero, so 1.0 and 1.0.0 are equal. The kept text changes only for a
// strictly lower version, and AU is scanned first.
TEST_F(ScanTest, AnEqualVersionKeepsTheTextFoundFirst) {
  bundle("au", "Tie.component", {"com.quordsp.tie", "1.0"});
  bundle("vst3", "Tie.vst3", {"com.quordsp.tie", "1.0.0"});
  EXPECT_EQ(Scan::installed()["com.quordsp.tie"]["version"], "1.0");
}

// Compared as text, "1.10" sorts before "1.9" and would be kept; compared as numbers, 9 is below
// 10 and the later bundle replaces it.
TEST_F(ScanTest, ALowerVersionInTheLaterFormatWins) {
  bundle("au", "Up.component", {"com.quordsp.up", "1.10"});
  bundle("vst3", "Up.vst3", {"com.quordsp.up", "1.9"});
  EXPECT_EQ(Scan::installed()["com.quordsp.up"]["version"], "1.9");
}

TEST_F(ScanTest, TwoBundlesOfOneFormatKeepTheLaterPathAndTheLowerVersion) {
  bundle("vst3", "Dup A.vst3", {"com.quordsp.dup", "3.0"});
  bundle("vst3", "Dup B.vst3", {"com.quordsp.dup", "2.0"});
  // The test does not assume that Dup A is read before Dup B; it takes the later path from the
  // scan's own list. The version is the lowest of the two whichever path wins, so version and path
  // may come from different bundles.
  auto listed = Scan::bundles("vst3");
  ASSERT_EQ(listed.size(), 2u);
  const Json entry = Scan::installed()["com.quordsp.dup"];
  EXPECT_EQ(entry["version"], "2.0");
  EXPECT_EQ(entry["formats"]["vst3"], listed[1].file.string());
}

struct CmpCase {
  std::optional<std::string> a;
  std::optional<std::string> b;
  int sign;
};

void PrintTo(const CmpCase& c, std::ostream* os) {
  *os << (c.a ? *c.a : "nil") << " vs " << (c.b ? *c.b : "nil");
}

class CmpTest : public ::testing::TestWithParam<CmpCase> {};

// Reduces any result to -1, 0 or 1, so the tests rely only on the sign that cmp returns and not on
// its size.
int signOf(int v) {
  return (v > 0) - (v < 0);
}

TEST_P(CmpTest, GivesTheRightSign) {
  const CmpCase& c = GetParam();
  EXPECT_EQ(signOf(Scan::cmp(c.a, c.b)), c.sign) << (c.a ? *c.a : "nil") << " vs " << (c.b ? *c.b : "nil");
  // Each row is also checked with its sides swapped, so the table needs no mirrored rows.
  EXPECT_EQ(signOf(Scan::cmp(c.b, c.a)), -c.sign) << "reversed";
}

// 9223372036854775807 and, below, -9223372036854775808: the largest and smallest pieces that still
// count as numbers. The table also holds the values one step beyond each, which count as 0.
const std::string int64Max = std::to_string(std::numeric_limits<std::int64_t>::max());
const std::string int64Min = std::to_string(std::numeric_limits<std::int64_t>::min());

// A piece counts only if all of it is a number, so "3-beta" equals "0" and not 3, and the space in
// "1. 2" makes that piece 0. Empty pieces are dropped, not read as zero: "1..2" and ".1.2." both
// become 1, 2. One leading sign is allowed, so "+5" is 5 and "-1" is below "0", but "+-5" is 0.
INSTANTIATE_TEST_SUITE_P(
    Versions, CmpTest,
    ::testing::Values(CmpCase{"1.10", "1.9", 1}, CmpCase{"1.2", "1.2.0", 0}, CmpCase{std::nullopt, "0.0", 0},
                      CmpCase{std::nullopt, std::nullopt, 0}, CmpCase{std::nullopt, "0.1", -1},
                      CmpCase{"2.0b", "2.0", 0}, CmpCase{"3-beta", "0", 0}, CmpCase{"1.0", "1.0.1", -1},
                      CmpCase{"1..2", ".1.2.", 0}, CmpCase{"", "0", 0}, CmpCase{"+5", "5", 0},
                      CmpCase{"+-5", "0", 0}, CmpCase{"+", "0", 0}, CmpCase{"-1", "0", -1},
                      CmpCase{"1.-2", "1.-3", 1}, CmpCase{"1. 2", "1.0", 0}, CmpCase{"0x10", "0", 0},
                      CmpCase{"007", "7", 0}, CmpCase{"2", "10", -1},
                      // Subtracting these would overflow and flip the sign.
                      CmpCase{int64Max, int64Min, 1}, CmpCase{int64Max, "-1", 1}, CmpCase{int64Min, "1", -1},
                      CmpCase{"1." + int64Max, "1." + int64Min, 1},
                      // A piece beyond 64 bits is not a number and counts as 0.
                      CmpCase{"9223372036854775808", "0", 0}, CmpCase{"-9223372036854775809", "0", 0},
                      CmpCase{"99999999999999999999", "1", -1}));

}  // namespace
