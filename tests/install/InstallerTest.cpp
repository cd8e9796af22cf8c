// Installing, updating and removing plug-ins over real archives, real plug-in folders and
// real HTTP(S) on loopback: what gets installed, what is refused with which message, the
// progress the page sees, and that nothing is left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/Support.h"
#include "platform/Platform.h"
#include "platform/linux/Linux.h"
#include "plugins/Installer.h"
#include "plugins/Scan.h"
#include "plugins/Signature.h"
#include "support/TestEnv.h"
#include "util/Files.h"
#include "util/Process.h"

namespace {

using namespace hub;
namespace fs = std::filesystem;

// Runs Installer::install, findBundle and uninstall against real files. The usual path is that
// bundle() makes a plug-in, zip() packs it, format() and product() describe it as a catalogue
// record, and runInstall() collects the progress and the outcome; Scan and Signature::manifest
// then show what is in the plug-in folders. LocalInstall and RemoteInstall differ only in the
// QUOR_API setting, which decides whether the signature is checked. Tests that expect a refusal
// install an older version first and check that it stays untouched. Leftovers are looked for both
// in the temporary folder and beside the bundles.
const std::string support = "help@quordsp.test";
const std::string bundleId = "com.quordsp.halcyon";

std::string unsignedMessage(const std::string& fmt) {
  return "Halcyon " + fmt + " isn’t signed by QuorDSP, so it wasn’t installed. Write to " + support + ".";
}

// The callback fills progress while the install runs, so the values reported before a failure are
// kept and can be checked next to the error.
struct Attempt {
  std::vector<int> progress;
  test::Outcome outcome;
};

class InstallTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so home exists and maker holds its key pair by
  // the time the settings are written. api picks the mode: "local" for LocalInstall, an address
  // for RemoteInstall.
  explicit InstallTest(const char* api) {
    test::setEnv("QUOR_API", api);
    test::setEnv("QUOR_SUPPORT", support.c_str());
    test::setEnv("QUOR_SIGNING_KEY", maker.publicHex.c_str());
  }

  test::TestHome home;
  Signature::KeyPair maker = Signature::generateKey();
  fs::path src = home.root() / "src";
  // Numbers bundle folders and archives alike (b0, a1, b2), so repeated calls within a test do not
  // write over each other.
  int made = 0;

  static std::string ext(const std::string& fmt) { return Scan::ext(fmt); }
  static fs::path installedAt(const std::string& fmt, const std::string& name = "Halcyon") {
    return Scan::dir(fmt) / (name + "." + ext(fmt));
  }

  // A bundle of the plug-in in its own folder below src; signed with key unless empty.
  fs::path bundle(const std::string& fmt, const std::string& version, const std::string& key,
                  const std::string& name = "Halcyon", const std::string& id = bundleId, int files = 2,
                  std::size_t fileSize = 1000) {
    // The bundle gets a folder to itself because zip() archives relative to the parent folder. The
    // variable is the bundle's path, not that of the folder.
    const fs::path dir = src / ("b" + std::to_string(made++));
    fs::path b = test::makeBundle(dir, {name, ext(fmt), id, version, files, fileSize});
    // Signing comes after the files are written. A test that changes the returned bundle
    // afterwards therefore breaks the signature, which SignatureCheck makes use of.
    if (!key.empty()) Signature::signBundle(b, key);
    return b;
  }

  // The archive of a bundle as the download host has it: the bundle at the top, or below
  // the folders of prefix ("Halcyon/").
  fs::path zip(const fs::path& bundlePath, const std::string& prefix = "") {
    const fs::path file = src / ("a" + std::to_string(made++) + ".zip");
    // Only the bundle's own name is listed, so it lands at the top of the archive. A prefix moves
    // it down: "Halcyon/" by one folder, "A/B/" by two.
    test::archiveTree(file, bundlePath.parent_path(), {bundlePath.filename()}, test::Format::zip, prefix);
    return file;
  }

  // A bundle put straight into the plug-in folder, as an earlier install left it.
  fs::path preinstall(const std::string& fmt, const std::string& version, const std::string& name = "Halcyon",
                      const std::string& id = bundleId) {
    fs::create_directories(Scan::dir(fmt));
    return test::makeBundle(Scan::dir(fmt), {name, ext(fmt), id, version, 2, 1000});
  }

  // Checksum and size are taken from the archive itself, so the record is right to begin with;
  // failure tests then spoil a single field. Call it after the archive is finished.
  static Json format(const std::string& url, const fs::path& archive) {
    return {{"url", url}, {"sha256", test::sha256Of(archive)}, {"size", fs::file_size(archive)}};
  }
  static std::string fileUrl(const fs::path& p) { return "file://" + p.string(); }
  static Json product(const Json& formats) {
    return {{"id", "halcyon"}, {"name", "Halcyon"}, {"bundleId", bundleId}, {"formats", formats}};
  }

  // Touches no member of the fixture and keeps the progress in its own Attempt, so several threads
  // can call it at once.
  static Attempt runInstall(const Json& product, const Json& choice) {
    Attempt r;
    r.outcome =
        test::attempt([&] { Installer::install(product, choice, [&](int p) { r.progress.push_back(p); }); });
    return r;
  }

  std::vector<std::string> workFolders() const {
    return test::entriesStartingWith(files::tempDir(), "quor-hub-");
  }
  // Hidden staging or removal leftovers beside the bundles.
  static std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& f : Scan::formats())
      for (const auto& n : test::entriesStartingWith(Scan::dir(f.id), ".")) out.push_back(n);
    return out;
  }
  // Matches on the bundle identifier and not on the file name, so a copy under another name counts
  // as installed too.
  static std::set<std::string> installedFormats(const std::string& id = bundleId) {
    std::set<std::string> out;
    for (const auto& f : Scan::formats())
      for (const auto& b : Scan::bundles(f.id))
        if (b.id == id) out.insert(f.id);
    return out;
  }
  static std::string versionOf(const std::string& fmt) {
    for (const auto& b : Scan::bundles(fmt))
      if (b.id == bundleId) return b.version;
    // An empty version stands for "not installed", which FormatChoice uses as an expected value.
    return "";
  }
};

class LocalInstall : public InstallTest {
 protected:
  LocalInstall() : InstallTest("local") {}
};

class RemoteInstall : public InstallTest {
 protected:
  // Downloads do not go to this address: the tests put full URLs of a local server, or file URLs,
  // into the product record.
  RemoteInstall() : InstallTest("https://api.quordsp.test") {}
};

// ---------------------------------------------------------------------------------------
// Local mode

TEST_F(LocalInstall, FileUrlsInstallBothFormatsUncheckedWithProgressAndNoWorkFolderLeft) {
  const fs::path au = bundle("au", "1.2.0", "");
  const fs::path vst3 = bundle("vst3", "1.2.0", "");
  const fs::path auZip = zip(au), vst3Zip = zip(vst3, "Halcyon/");
  const Json p =
      product({{"au", format(fileUrl(auZip), auZip)}, {"vst3", format(fileUrl(vst3Zip), vst3Zip)}});

  const Attempt r = runInstall(p, {{"au", true}, {"vst3", true}});

  ASSERT_TRUE(r.outcome.ok()) << (r.outcome.error ? r.outcome.error->message : r.outcome.other);
  EXPECT_EQ(Signature::manifest(installedAt("au")), Signature::manifest(au));
  EXPECT_EQ(Signature::manifest(installedAt("vst3")), Signature::manifest(vst3));
  EXPECT_EQ(installedFormats(), (std::set<std::string>{"au", "vst3"}));
  EXPECT_EQ(versionOf("vst3"), "1.2.0");
  ASSERT_GE(r.progress.size(), 4u);
  EXPECT_EQ(r.progress.front(), 0);
  EXPECT_EQ(std::vector<int>(r.progress.end() - 3, r.progress.end()), (std::vector<int>{90, 96, 100}));
  EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
  EXPECT_TRUE(workFolders().empty());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(LocalInstall, AnUpdateReplacesTheInstalledBundleWholly) {
  preinstall("vst3", "1.0.0");
  // Exists only in the old version. Copying the new bundle over the old one would leave it behind,
  // and the manifests below would then differ.
  test::writeFile(installedAt("vst3") / "Contents/Resources/only-in-1.0.txt", "stale");
  const fs::path vst3 = bundle("vst3", "1.2.0", "");
  const fs::path z = zip(vst3);
  const Attempt r = runInstall(product({{"vst3", format(fileUrl(z), z)}}), {{"vst3", true}});
  ASSERT_TRUE(r.outcome.ok());
  EXPECT_EQ(Signature::manifest(installedAt("vst3")), Signature::manifest(vst3));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(LocalInstall, TheDemoCatalogueInstallsInBothFormatsAndAnOlderVersionCanBePutInPlace) {
  const fs::path dev = test::binDir() / ".." / "share/quordsp-hub/dev";
  const auto catalog = json::parse(test::readFile(dev / "catalog.json"));
  ASSERT_TRUE(catalog && catalog->is_array() && !catalog->empty());
  Json demo = (*catalog)[0];
  const std::string id = Installer::bundleIdOf(demo);
  // entry is a reference, so the new URL is stored in demo itself. The catalogue names archives
  // relative to its own folder, and install needs a complete URL.
  for (auto& [fmt, entry] : demo["formats"].items()) {
    EXPECT_EQ(json::string(entry, "sha256").size(), 64u) << "the build writes each archive's checksum";
    entry["url"] = fileUrl(dev / json::string(entry, "url"));
  }

  const auto older = process::run(
      (test::binDir() / "quor-demo").string(),
      {"older", "--catalog", (dev / "catalog.json").string(), json::string(demo, "id"), "0.9.0"});
  ASSERT_EQ(older.status, 0) << older.err;
  // A bundle with another identifier is compared with "?", which makes the test fail if the demo
  // tool puts down anything but this plug-in.
  for (const auto& f : Scan::formats())
    for (const auto& b : Scan::bundles(f.id)) EXPECT_EQ(b.version, b.id == id ? "0.9.0" : "?") << f.id;

  // Nothing is chosen here. Both formats are installed only because the 0.9.0 copies are already
  // in place, and installed formats are brought up to date.
  const Attempt r = runInstall(demo, Json::object());

  ASSERT_TRUE(r.outcome.ok()) << (r.outcome.error ? r.outcome.error->message : r.outcome.other);
  EXPECT_EQ(installedFormats(id), (std::set<std::string>{"au", "vst3"}));
  for (const auto& f : Scan::formats())
    for (const auto& b : Scan::bundles(f.id)) EXPECT_EQ(b.version, json::string(demo, "version")) << f.id;
  EXPECT_EQ(std::vector<int>(r.progress.end() - 2, r.progress.end()), (std::vector<int>{96, 100}));
}

struct ChoiceCase {
  const char* name;
  std::set<std::string> installedBefore;
  std::set<std::string> offered;
  Json choice;
  std::set<std::string> updated;  // empty: "Pick AU or VST3 first"
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class FormatChoice : public LocalInstall, public ::testing::WithParamInterface<ChoiceCase> {};

// Each offered format is served as 2.0.0 while earlier installs have 1.0.0, so the version found
// afterwards tells whether a format was updated, left alone or never installed.
TEST_P(FormatChoice, InstallsWhatIsChosenOrAlreadyInstalledAndOffered) {
  const ChoiceCase& c = GetParam();
  for (const auto& fmt : c.installedBefore) preinstall(fmt, "1.0.0");
  Json formats = Json::object();
  for (const auto& fmt : c.offered) {
    const fs::path z = zip(bundle(fmt, "2.0.0", ""));
    formats[fmt] = format(fileUrl(z), z);
  }
  const Attempt r = runInstall(product(formats), c.choice);

  if (c.updated.empty()) {
    ASSERT_TRUE(r.outcome.error);
    EXPECT_EQ(r.outcome.error->message, "Pick AU or VST3 first");
    EXPECT_EQ(r.outcome.error->code, "error");
    EXPECT_TRUE(r.progress.empty()) << "nothing has started";
  } else {
    ASSERT_TRUE(r.outcome.ok()) << r.outcome.error->message;
  }
  for (const auto& f : Scan::formats()) {
    // Updated formats show 2.0.0. Others keep 1.0.0 if they were there before, and otherwise must
    // still be absent, which versionOf reports as "".
    const std::string want = c.updated.count(f.id) ? "2.0.0" : c.installedBefore.count(f.id) ? "1.0.0" : "";
    EXPECT_EQ(versionOf(f.id), want) << f.id;
  }
  EXPECT_TRUE(workFolders().empty());
}

// Declining a format does not hold back its update: with au installed, {"au": false, "vst3": true}
// still updates both. A choice counts only as the JSON value true, so the string "true" and the
// number 1 select nothing, and neither does an array naming the format. A format that is chosen
// but not offered leaves nothing to install and ends in the same message as an empty choice.
INSTANTIATE_TEST_SUITE_P(
    Rules, FormatChoice,
    ::testing::Values(
        ChoiceCase{"installed_formats_are_kept_up_to_date",
                   {"au"},
                   {"au", "vst3"},
                   {{"au", false}, {"vst3", true}},
                   {"au", "vst3"}},
        ChoiceCase{"an_installed_format_alone", {"au"}, {"au", "vst3"}, Json::object(), {"au"}},
        ChoiceCase{
            "nothing_chosen_nothing_installed", {}, {"au", "vst3"}, {{"au", false}, {"vst3", false}}, {}},
        ChoiceCase{"chosen_but_not_offered", {}, {"vst3"}, {{"au", true}}, {}},
        ChoiceCase{"only_true_counts", {}, {"au", "vst3"}, {{"au", "true"}, {"vst3", 1}}, {}},
        ChoiceCase{"one_of_two", {}, {"au", "vst3"}, {{"au", false}, {"vst3", true}}, {"vst3"}},
        ChoiceCase{"choice_not_an_object", {}, {"au"}, Json::array({"au"}), {}}));

// formats and declared run in parallel: declared[i] belongs to formats[i], so both lists need the
// same length.
struct ProgressCase {
  const char* name;
  std::vector<std::string> formats;
  std::vector<std::string> declared;  // "": no "size"; "half": half the real size; "zero"
  std::vector<int> expected;          // empty: checked by shape below
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
  *os << c.name;
}

class Progress : public LocalInstall, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(Progress, ReachesThePageInItsOrderAndCaps) {
  const ProgressCase& c = GetParam();
  Json formats = Json::object();
  for (std::size_t i = 0; i < c.formats.size(); ++i) {
    // Three 256 KiB chunks or more, so a local copy ticks several times.
    const fs::path z = zip(bundle(c.formats[i], "1.0.0", "", "Halcyon", bundleId, 2, 400'000));
    Json entry = format(fileUrl(z), z);
    if (c.declared[i].empty()) entry.erase("size");
    if (c.declared[i] == "half") entry["size"] = fs::file_size(z) / 2;
    if (c.declared[i] == "zero") entry["size"] = 0;
    formats[c.formats[i]] = entry;
  }
  Json choice = Json::object();
  for (const auto& f : c.formats) choice[f] = true;
  const Attempt r = runInstall(product(formats), choice);
  ASSERT_TRUE(r.outcome.ok());
  if (!c.expected.empty()) {
    EXPECT_EQ(r.progress, c.expected);
    return;
  }
  // Declared sizes below the real ones: the download share passes 90, stops at 100, and the
  // 96 of "every format in place" still follows.
  ASSERT_GE(r.progress.size(), 5u);
  EXPECT_EQ(r.progress.front(), 0);
  EXPECT_EQ(std::vector<int>(r.progress.end() - 3, r.progress.end()), (std::vector<int>{100, 96, 100}));
  // The last two values are left out because the step from 100 back to 96 is a fall; up to the
  // first 100 the values must not go down.
  EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end() - 2));
  // The value just before the first 100 must lie above 0, so a 100 sent straight after the opening
  // 0 would fail here.
  EXPECT_GT(*(r.progress.end() - 4), 0);
}

// Accurate sizes end the download at 90, so declaring half would take it to 180, which is cut to
// 100. A size of zero counts as one byte: two formats declare two bytes together, the first chunk
// already reaches 100, and later chunks do not report 100 again. A missing size gives the same
// sequence, {0, 100, 96, 100}.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Progress,
    ::testing::Values(
        ProgressCase{"one_format_without_size", {"vst3"}, {""}, {0, 100, 96, 100}},
        ProgressCase{"sizes_too_small", {"au", "vst3"}, {"half", "half"}, {}},
        ProgressCase{"a_size_below_one_counts_as_one", {"au", "vst3"}, {"zero", "zero"}, {0, 100, 96, 100}}));

TEST_F(LocalInstall, AccurateSizesClimbToNinetyThenNinetySixAndOneHundred) {
  // Two files of 400,000 bytes make 800,000 before packing, a little more than three chunks of 256
  // KiB (786,432), so the copy has steps to report between 0 and 90.
  const fs::path au = zip(bundle("au", "1.0.0", "", "Halcyon", bundleId, 2, 400'000));
  const fs::path vst3 = zip(bundle("vst3", "1.0.0", "", "Halcyon", bundleId, 2, 400'000));
  const Attempt r =
      runInstall(product({{"au", format(fileUrl(au), au)}, {"vst3", format(fileUrl(vst3), vst3)}}),
                 {{"au", true}, {"vst3", true}});
  ASSERT_TRUE(r.outcome.ok());
  // 0, one value per 256 KiB chunk of each archive, 90 when the last byte is in, 96, 100.
  ASSERT_GE(r.progress.size(), 8u);
  EXPECT_EQ(r.progress.front(), 0);
  EXPECT_EQ(std::vector<int>(r.progress.end() - 3, r.progress.end()), (std::vector<int>{90, 96, 100}));
  // Looks for a neighbour pair where the first value is greater than or equal to the second;
  // reaching the end means there is none.
  EXPECT_TRUE(std::adjacent_find(r.progress.begin(), r.progress.end(), std::greater_equal<int>()) ==
              r.progress.end())
      << "strictly rising: each percentage once";
}

struct LayoutCase {
  const char* name;
  std::vector<std::string> paths;  // folders and files made below the unpack folder
  std::string found;               // "" when none
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class FindBundle : public ::testing::TestWithParam<LayoutCase> {
 protected:
  test::TestHome home;
};

TEST_P(FindBundle, LooksAtTheTopAndOneFolderDown) {
  const LayoutCase& c = GetParam();
  const fs::path dir = home.root() / "vst3";
  fs::create_directories(dir);
  for (const auto& p : c.paths) {
    // A trailing slash asks for a folder, anything else for a file. The paths must not be empty,
    // as back() needs a last character.
    if (p.back() == '/')
      fs::create_directories(dir / p);
    else
      test::writeFile(dir / p, "x");
  }
  auto found = Installer::findBundle(dir, "vst3");
  // The cases without a bundle must give an empty result, so they are kept apart; value_or then
  // lets a missing bundle fail as "none" without reading an empty optional.
  if (c.found.empty())
    EXPECT_FALSE(found) << found->string();
  else
    EXPECT_EQ(found.value_or("none"), dir / c.found);
}

// The search goes one folder deep and no further: Foo/Foo.vst3 is found, A/B/Foo.vst3 is not.
// __MACOSX is the folder in which macOS archives keep resource forks, so a Foo.vst3 in there is no
// plug-in. The extension has to be the last one, which rules out Foo.vst3.zip.
INSTANTIATE_TEST_SUITE_P(
    Rules, FindBundle,
    ::testing::Values(LayoutCase{"at_the_top", {"Foo.vst3/Contents/"}, "Foo.vst3"},
                      LayoutCase{"one_folder_down", {"Foo/Foo.vst3/Contents/"}, "Foo/Foo.vst3"},
                      LayoutCase{"beside_other_files", {"readme.txt", "Foo/Foo.vst3/"}, "Foo/Foo.vst3"},
                      LayoutCase{"resource_forks_are_skipped", {"__MACOSX/Foo.vst3/"}, ""},
                      LayoutCase{"two_folders_down_is_too_deep", {"A/B/Foo.vst3/"}, ""},
                      LayoutCase{"another_extension", {"Foo.component/", "Foo/Foo.vst3.zip"}, ""},
                      LayoutCase{"empty", {}, ""}));

TEST_F(LocalInstall, AnArchiveWithTheBundleTooDeepHasNoPlugin) {
  const fs::path z = zip(bundle("vst3", "1.0.0", ""), "A/B/");
  const Attempt r = runInstall(product({{"vst3", format(fileUrl(z), z)}}), {{"vst3", true}});
  ASSERT_TRUE(r.outcome.error);
  EXPECT_EQ(r.outcome.error->message, "No VST3 plugin inside the download");
  EXPECT_EQ(r.outcome.error->code, "error");
  EXPECT_TRUE(workFolders().empty());
}

// In local mode nothing is signed, so the archive alone decides what lands in the plug-in
// folder: a good installed plug-in must survive whatever a bad one holds.
struct BadBundle {
  const char* name;
  std::vector<test::Entry> entries;
  std::string message;
};

void PrintTo(const BadBundle& b, std::ostream* os) {
  *os << b.name;
}

class BadLocalBundle : public LocalInstall, public ::testing::WithParamInterface<BadBundle> {};

TEST_P(BadLocalBundle, IsRefusedAndTheInstalledPluginStays) {
  const fs::path installed = preinstall("vst3", "1.0.0");
  const std::string before = Signature::manifest(installed);
  const fs::path z = src / "bad.zip";
  fs::create_directories(src);
  test::writeArchive(z, GetParam().entries);
  const Attempt r = runInstall(product({{"vst3", format(fileUrl(z), z)}}), {{"vst3", true}});
  ASSERT_TRUE(r.outcome.error) << (r.outcome.other.empty() ? "installed" : r.outcome.other);
  EXPECT_EQ(r.outcome.error->message, GetParam().message);
  EXPECT_EQ(r.outcome.error->code, "error");
  EXPECT_EQ(Signature::manifest(installed), before);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(workFolders().empty());
}

using test::Entry;
// From Halcyon.vst3/Contents, "../../secret.txt" ends beside the bundle: still inside the unpack
// folder, but outside what gets installed. The chain has to be followed link by link. Read as
// text, Contents/back/.. is just Contents; but back points to Halcyon.vst3, so the ".." after it
// leaves the bundle. A file or a link with the right name is not taken for a bundle, so those two
// cases end as a missing plug-in.
INSTANTIATE_TEST_SUITE_P(
    LocalMode, BadLocalBundle,
    ::testing::Values(BadBundle{"a_file_named_like_a_bundle",
                                {{"Halcyon.vst3", Entry::file, "not a folder"}},
                                "No VST3 plugin inside the download"},
                      BadBundle{"a_link_named_like_a_bundle",
                                {{"real/", Entry::dir},
                                 {"real/Contents/Info.plist", Entry::file, "<plist/>"},
                                 {"Halcyon.vst3", Entry::symlink, "real"}},
                                "No VST3 plugin inside the download"},
                      BadBundle{"a_link_leaving_the_bundle",
                                {{"Halcyon.vst3/Contents/Info.plist", Entry::file, "<plist/>"},
                                 {"secret.txt", Entry::file, "beside the bundle"},
                                 {"Halcyon.vst3/Contents/out", Entry::symlink, "../../secret.txt"}},
                                "unpack: refusing a link that leaves the bundle: Halcyon.vst3/Contents/out"},
                      BadBundle{"a_chain_of_links_leaving_the_bundle",
                                {{"Halcyon.vst3/Contents/Info.plist", Entry::file, "<plist/>"},
                                 {"Halcyon.vst3/Contents/back", Entry::symlink, ".."},
                                 {"Halcyon.vst3/out", Entry::symlink, "Contents/back/.."}},
                                "unpack: refusing a link that leaves the bundle: Halcyon.vst3/out"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(LocalInstall, LinksInsideTheBundleAreKept) {
  const fs::path b = bundle("vst3", "1.2.0", "");
  fs::create_symlink("MacOS/Halcyon", b / "Contents/Current");
  // Points from Resources to Contents, so it climbs yet stays within the bundle, unlike the links
  // refused in BadLocalBundle.
  fs::create_symlink("..", b / "Contents/Resources/up");
  const fs::path z = zip(b);
  const Attempt r = runInstall(product({{"vst3", format(fileUrl(z), z)}}), {{"vst3", true}});
  ASSERT_TRUE(r.outcome.ok()) << r.outcome.error->message;
  // read_symlink returns the stored text, so this fails if the install replaces the link with a
  // copy of its target or rewrites it.
  EXPECT_EQ(fs::read_symlink(installedAt("vst3") / "Contents/Current"), "MacOS/Halcyon");
}

// A killed install cannot remove its working folder; the next one does, but never one that a
// running install still holds.
TEST_F(LocalInstall, WorkingFoldersOfKilledInstallsAreSweptAndLiveOnesStay) {
  // Has the prefix of a working folder but no running owner, which marks it as left over.
  // quor-other lacks the prefix and must not be touched.
  const fs::path dead = files::tempDir() / "quor-hub-5D7A";
  test::writeFile(dead / "vst3.zip", "left by a killed install");
  const fs::path foreign = files::tempDir() / "quor-other";
  fs::create_directories(foreign);
  // Held until the end of the test, so it stands for an install in progress while runInstall does
  // its sweep.
  files::WorkFolder live("quor-hub-");
  const fs::path z = zip(bundle("vst3", "1.2.0", ""));
  const Attempt r = runInstall(product({{"vst3", format(fileUrl(z), z)}}), {{"vst3", true}});
  ASSERT_TRUE(r.outcome.ok()) << r.outcome.error->message;
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::is_directory(live.path()));
  EXPECT_TRUE(fs::is_directory(foreign));
  // An exact list: it fails if the dead folder survives, if the live one is swept, or if the
  // install leaves its own folder behind.
  EXPECT_EQ(workFolders(), std::vector<std::string>{live.path().filename().string()});
}

TEST_F(LocalInstall, AnOldCopyUnderAnotherNameIsRemovedAndOtherPluginsStay) {
  // Same identifier as the new bundle but another file name, so it counts as the installed au
  // copy. That is why the update runs although the choice says false, and why this copy has to go.
  preinstall("au", "1.0.0", "Halcyon Old");
  preinstall("au", "3.0.0", "Lumen", "com.quordsp.lumen");
  const fs::path z = zip(bundle("au", "1.2.0", ""));
  const Attempt r = runInstall(product({{"au", format(fileUrl(z), z)}}), {{"au", false}});
  ASSERT_TRUE(r.outcome.ok()) << r.outcome.error->message;
  EXPECT_FALSE(fs::exists(installedAt("au", "Halcyon Old")));
  EXPECT_TRUE(fs::exists(installedAt("au")));
  EXPECT_TRUE(fs::exists(installedAt("au", "Lumen")));
  EXPECT_EQ(Scan::bundles("au").size(), 2u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(LocalInstall, AMissingOrUnusableUrlIsNoDownload) {
  // Three ways to have no usable download: no url at all, one that is not a string, and a string
  // that does not parse as a URL.
  for (const Json& entry : {Json{{"sha256", ""}}, Json{{"url", 42}}, Json{{"url", "not a url"}}}) {
    const Attempt r = runInstall(product({{"vst3", entry}}), {{"vst3", true}});
    ASSERT_TRUE(r.outcome.error) << entry.dump();
    EXPECT_EQ(r.outcome.error->message, "No download for Halcyon");
    EXPECT_EQ(r.outcome.error->code, "error");
  }
  Json nameless = {{"id", "x"}, {"formats", {{"vst3", Json::object()}}}};
  const Attempt r = runInstall(nameless, {{"vst3", true}});
  ASSERT_TRUE(r.outcome.error);
  EXPECT_EQ(r.outcome.error->message, "No download for plugin");
  EXPECT_TRUE(workFolders().empty());
}

TEST_F(LocalInstall, UninstallMovesEveryBundleToTheTrashAndCountsThem) {
  platform::linux_::GioTrash trash;
  platform::Services services;
  // The services keep a plain pointer, so trash must outlive the uninstall calls below, and they
  // must be installed before the first of them.
  services.trash = &trash;
  platform::install(services);
  const fs::path au = zip(bundle("au", "1.2.0", "")), vst3 = zip(bundle("vst3", "1.2.0", ""));
  ASSERT_TRUE(runInstall(product({{"au", format(fileUrl(au), au)}, {"vst3", format(fileUrl(vst3), vst3)}}),
                         {{"au", true}, {"vst3", true}})
                  .outcome.ok());
  preinstall("vst3", "3.0.0", "Lumen", "com.quordsp.lumen");

  EXPECT_EQ(Installer::uninstall("halcyon", bundleId), 2);

  EXPECT_TRUE(installedFormats().empty());
  EXPECT_TRUE(fs::exists(installedAt("vst3", "Lumen")));
  const fs::path trashFiles = home.home() / ".local/share/Trash/files";
  EXPECT_TRUE(fs::exists(trashFiles / "Halcyon.component/Contents/Info.plist"));
  EXPECT_TRUE(fs::exists(trashFiles / "Halcyon.vst3/Contents/Info.plist"));
  EXPECT_EQ(Installer::uninstall("halcyon", bundleId), 0) << "nothing is installed any more";
  // With neither a known product nor an identifier there is nothing to match, which counts as 0
  // and not as an error.
  EXPECT_EQ(Installer::uninstall("nothing", std::nullopt), 0);
}

TEST_F(LocalInstall, UninstallWithoutABundleIdUsesTheDefaultIdentifier) {
  platform::linux_::GioTrash trash;
  platform::Services services;
  services.trash = &trash;
  platform::install(services);
  // This is the identifier uninstall falls back to for the id "halcyon". The vst3 copy has the
  // same file name but the maker's usual identifier, so it stays and the count is 1: matching goes
  // by identifier and not by name.
  preinstall("au", "1.0.0", "Halcyon", "com.quillotter.halcyon");
  preinstall("vst3", "1.0.0", "Halcyon", bundleId);
  EXPECT_EQ(Installer::uninstall("halcyon", std::nullopt), 1);
  EXPECT_FALSE(fs::exists(installedAt("au")));
  EXPECT_TRUE(fs::exists(installedAt("vst3")));
}

TEST_F(LocalInstall, InstallsRunningAtOnceInTheSameFolderAllComplete) {
  // Each install sweeps what interrupted installs left beside the bundles; one running at the
  // same time must never lose its copy to another's sweep.
  constexpr int products = 4;
  std::vector<Json> records;
  std::vector<fs::path> bundles;
  for (int i = 0; i < products; ++i) {
    const std::string name = "Plug" + std::to_string(i);
    // 150 files per bundle make the copying take longer, so that the four installs are more likely
    // to overlap in the plug-in folder.
    bundles.push_back(bundle("vst3", "1.0.0", "", name, "com.quordsp.p" + std::to_string(i), 150, 4096));
    const fs::path z = zip(bundles.back());
    records.push_back({{"id", "p" + std::to_string(i)},
                       {"name", name},
                       {"bundleId", "com.quordsp.p" + std::to_string(i)},
                       {"formats", {{"vst3", format(fileUrl(z), z)}}}});
  }
  // The first round installs into an empty folder and the later ones replace what is there, so
  // both ways are run side by side.
  for (int round = 0; round < 3; ++round) {
    // Sized before the threads start and not changed while they run. Each thread writes only its
    // own element, so no lock is needed, and the results are read after join.
    std::vector<Attempt> runs(products);
    std::vector<std::thread> threads;
    for (int i = 0; i < products; ++i)
      threads.emplace_back([&, i] {
        runs[static_cast<std::size_t>(i)] =
            runInstall(records[static_cast<std::size_t>(i)], {{"vst3", true}});
      });
    for (auto& t : threads) t.join();
    for (int i = 0; i < products; ++i) {
      const auto& o = runs[static_cast<std::size_t>(i)].outcome;
      ASSERT_TRUE(o.ok()) << "round " << round << " product " << i << ": "
                          << (o.error ? o.error->message : o.other);
      const std::string name = "Plug" + std::to_string(i);
      EXPECT_EQ(Signature::manifest(installedAt("vst3", name)),
                Signature::manifest(bundles[static_cast<std::size_t>(i)]));
    }
  }
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(workFolders().empty());
}

// ---------------------------------------------------------------------------------------
// Remote mode: downloads over HTTP(S) and the maker's signature

class RemoteOverTransport : public RemoteInstall, public ::testing::WithParamInterface<bool> {};

// Runs once over HTTP and once over HTTPS. The installed copies are verified again at the end, so
// a change made while packing, unpacking or copying into place would show even if the install had
// reported success.
TEST_P(RemoteOverTransport, ASignedPluginInstallsAndStillVerifiesInPlace) {
  const bool tls = GetParam();
  std::optional<test::Certificate> cert;
  if (tls) {
    cert = test::makeCertificate(home.root() / "tls");
    // Makes the certificate created for this test acceptable to the downloader. Without it the
    // connection is refused, as the untrusted_certificate case of DownloadFailure expects.
    test::setEnv("QUOR_CA_BUNDLE", cert->cert.c_str());
  }
  test::FileServer server(cert ? &*cert : nullptr);
  preinstall("au", "1.0.0");
  const fs::path au = bundle("au", "1.2.0", maker.privatePem);
  const fs::path vst3 = bundle("vst3", "1.2.0", maker.privatePem);
  const fs::path auZip = zip(au), vst3Zip = zip(vst3, "Halcyon/");
  server.putFile("halcyon-au.zip", auZip);
  server.putFile("halcyon-vst3.zip", vst3Zip);
  // The VST3 comes through a redirect.
  const Json p = product({{"au", format(server.url("halcyon-au.zip"), auZip)},
                          {"vst3", format(server.url("moved/halcyon-vst3.zip"), vst3Zip)}});

  // au is not chosen but was installed above as 1.0.0, so both archives are fetched and both must
  // end at 1.2.0.
  const Attempt r = runInstall(p, {{"vst3", true}});

  ASSERT_TRUE(r.outcome.ok()) << (r.outcome.error ? r.outcome.error->message : r.outcome.other);
  EXPECT_EQ(versionOf("au"), "1.2.0");
  EXPECT_EQ(versionOf("vst3"), "1.2.0");
  EXPECT_TRUE(Signature::verified(installedAt("au"), maker.publicHex));
  EXPECT_TRUE(Signature::verified(installedAt("vst3"), maker.publicHex));
  EXPECT_EQ(r.progress.front(), 0);
  EXPECT_EQ(std::vector<int>(r.progress.end() - 3, r.progress.end()), (std::vector<int>{90, 96, 100}));
  EXPECT_TRUE(workFolders().empty());
  EXPECT_TRUE(leftovers().empty());
}

std::string transportName(const ::testing::TestParamInfo<bool>& p) {
  return p.param ? "https" : "http";
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, RemoteOverTransport, ::testing::Values(false, true), transportName);

enum class Served { signedByMaker, tampered, unsignedBundle, foreignKey, signedThenExtraFile, signedFile };

struct SignatureCase {
  const char* name;
  Served served;
  bool fileUrl;
  bool installs;
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
  *os << c.name;
}

class SignatureCheck : public RemoteInstall, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(SignatureCheck, OnlyTheMakersUntouchedBundleIsInstalled) {
  const SignatureCase& c = GetParam();
  test::FileServer server;
  preinstall("vst3", "1.0.0");
  const std::string before = Signature::manifest(installedAt("vst3"));
  const Signature::KeyPair other = Signature::generateKey();

  const std::string key = c.served == Served::unsignedBundle ? ""
                          : c.served == Served::foreignKey   ? other.privatePem
                                                             : maker.privatePem;
  fs::path b = bundle("vst3", "1.2.0", key);
  // The folder is replaced by a file of the same name, so the archive holds a Halcyon.vst3 that
  // carries a good signature but is not a bundle. The package signature goes on last, over the
  // final content.
  if (c.served == Served::signedFile) {
    // A file the maker signed as a package, where a bundle folder belongs.
    fs::remove_all(b);
    test::writeFile(b, "not a plug-in");
    Signature::signPackage(b, maker.privatePem);
  }
  // Both changes are made after bundle() has signed: one alters a signed file, the other adds a
  // file the signature does not know about.
  if (c.served == Served::tampered) test::writeFile(b / "Contents/MacOS/Halcyon", "#!/bin/sh\necho owned\n");
  if (c.served == Served::signedThenExtraFile) test::writeFile(b / "Contents/Resources/extra.txt", "planted");
  const fs::path z = zip(b);
  server.putFile("halcyon.zip", z);
  const std::string url = c.fileUrl ? fileUrl(z) : server.url("halcyon.zip");

  const Attempt r = runInstall(product({{"vst3", format(url, z)}}), {{"vst3", true}});

  if (c.installs) {
    ASSERT_TRUE(r.outcome.ok()) << (r.outcome.error ? r.outcome.error->message : r.outcome.other);
    EXPECT_EQ(versionOf("vst3"), "1.2.0");
  } else {
    ASSERT_TRUE(r.outcome.error) << "installed";
    // A file is no bundle, signed or not.
    const bool noBundle = c.served == Served::signedFile;
    // The search for a bundle comes before the signature check, so a plain file is reported as a
    // missing plug-in with the code "error", and not as unsigned.
    EXPECT_EQ(r.outcome.error->message,
              noBundle ? "No VST3 plugin inside the download" : unsignedMessage("VST3"));
    EXPECT_EQ(r.outcome.error->code, noBundle ? "error" : "signature");
    EXPECT_EQ(Signature::manifest(installedAt("vst3")), before) << "the installed plug-in stays as it was";
  }
  EXPECT_TRUE(workFolders().empty());
  EXPECT_TRUE(leftovers().empty());
}

// The file URL pair shows that the mode decides about the check and not the kind of URL: in remote
// mode an unsigned bundle is refused and a signed one installed from disk as well. A bundle signed
// with another key is treated like an unsigned one, with the same message and code.
INSTANTIATE_TEST_SUITE_P(
    Bundles, SignatureCheck,
    ::testing::Values(SignatureCase{"signed", Served::signedByMaker, false, true},
                      SignatureCase{"tampered", Served::tampered, false, false},
                      SignatureCase{"extra_file", Served::signedThenExtraFile, false, false},
                      SignatureCase{"unsigned", Served::unsignedBundle, false, false},
                      SignatureCase{"foreign_key", Served::foreignKey, false, false},
                      SignatureCase{"signed_file_in_place_of_a_bundle", Served::signedFile, false, false},
                      // A server naming a file URL does not switch the check off.
                      SignatureCase{"unsigned_file_url", Served::unsignedBundle, true, false},
                      SignatureCase{"signed_file_url", Served::signedByMaker, true, true}));

enum class Failure { wrongChecksum, upperCaseChecksum, notFound, dropped, untrustedCertificate, zipSlip };

struct FailureCase {
  const char* name;
  Failure failure;
  const char* message;
  const char* code;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadFailure : public RemoteInstall, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailure, SaysWhatHappenedAndLeavesNothingBehind) {
  const FailureCase& c = GetParam();
  const bool tls = c.failure == Failure::untrustedCertificate;
  std::optional<test::Certificate> cert;
  // The server uses this certificate, but unlike RemoteOverTransport the test does not name it in
  // QUOR_CA_BUNDLE, so the client has no reason to accept it.
  if (tls) cert = test::makeCertificate(home.root() / "tls");
  test::FileServer server(cert ? &*cert : nullptr);
  preinstall("vst3", "1.0.0");
  const std::string before = Signature::manifest(installedAt("vst3"));
  const fs::path outsideFile = home.root() / "planted.txt";

  fs::path z;
  if (c.failure == Failure::zipSlip) {
    z = src / "slip.zip";
    test::writeArchive(z, {{"Halcyon.vst3/Contents/Info.plist", test::Entry::file, "<plist/>"},
                           {"../../planted.txt", test::Entry::file, "written outside"}});
  } else {
    z = zip(bundle("vst3", "1.2.0", maker.privatePem, "Halcyon", bundleId, 4, 50'000));
  }
  server.putFile("halcyon.zip", z);
  // The path selects the fault: gone.zip was not put on the server and gives 404, and the drop/
  // folder breaks the transfer off. The remaining cases fetch the archive normally or fail on the
  // connection itself.
  Json entry = format(server.url(c.failure == Failure::notFound  ? "gone.zip"
                                 : c.failure == Failure::dropped ? "drop/halcyon.zip"
                                                                 : "halcyon.zip"),
                      z);
  // Has the right length for a SHA-256 in hex, so it fails by not matching and not by its form.
  if (c.failure == Failure::wrongChecksum) entry["sha256"] = std::string(64, '0');
  // The same checksum in capitals is expected to fail: it is compared as text against lower-case
  // hex. A catalogue must therefore list its checksums in lower case.
  if (c.failure == Failure::upperCaseChecksum) {
    std::string upper = entry["sha256"];
    // The lambda takes an unsigned char because toupper is undefined for negative values other
    // than EOF.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char ch) { return std::toupper(ch); });
    entry["sha256"] = upper;
  }

  const Attempt r = runInstall(product({{"vst3", entry}}), {{"vst3", true}});

  ASSERT_TRUE(r.outcome.error) << (r.outcome.other.empty() ? "installed" : r.outcome.other);
  EXPECT_EQ(r.outcome.error->message, c.message);
  EXPECT_EQ(r.outcome.error->code, c.code);
  EXPECT_EQ(Signature::manifest(installedAt("vst3")), before);
  EXPECT_FALSE(fs::exists(outsideFile));
  EXPECT_TRUE(workFolders().empty());
  EXPECT_TRUE(leftovers().empty());
  // The 0 is sent before the first download can fail, so the page has seen a start in these cases
  // too.
  EXPECT_EQ(r.progress.front(), 0);
}

// The codes follow the stage that failed. A checksum mismatch is reported as "sha256" although the
// bundle inside is properly signed. The slipping archive has a correct checksum and no signature,
// and still reports the unpack error, so unpacking comes before the signature check. A broken
// transfer and a rejected certificate look the same to the user: both are "offline".
INSTANTIATE_TEST_SUITE_P(
    Failures, DownloadFailure,
    ::testing::Values(FailureCase{"wrong_checksum", Failure::wrongChecksum,
                                  "Halcyon VST3 download is damaged. Try again.", "sha256"},
                      FailureCase{"upper_case_checksum", Failure::upperCaseChecksum,
                                  "Halcyon VST3 download is damaged. Try again.", "sha256"},
                      FailureCase{"not_found", Failure::notFound, "Download failed (404)", "http-404"},
                      FailureCase{"dropped_mid_transfer", Failure::dropped,
                                  "Can’t reach QuorDSP. Check your connection.", "offline"},
                      FailureCase{"untrusted_certificate", Failure::untrustedCertificate,
                                  "Can’t reach QuorDSP. Check your connection.", "offline"},
                      FailureCase{"zip_slip", Failure::zipSlip,
                                  "unpack: refusing a path outside the folder: ../../planted.txt", "error"}));

// The formats are installed one after the other, and a finished one is not rolled back when a
// later one fails. Here au moves to 1.2.0 and vst3 keeps its 1.0.0.
TEST_F(RemoteInstall, AFailingSecondFormatKeepsTheFirstOneInstalled) {
  test::FileServer server;
  preinstall("au", "1.0.0");
  preinstall("vst3", "1.0.0");
  const fs::path au = zip(bundle("au", "1.2.0", maker.privatePem));
  server.putFile("au.zip", au);
  const Attempt r = runInstall(product({{"au", format(server.url("au.zip"), au)},
                                        {"vst3", {{"url", server.url("missing.zip")}, {"size", 100}}}}),
                               {{"au", true}, {"vst3", true}});
  // missing.zip was not put on the server, so the second download ends in 404. Its record has no
  // checksum, which does not matter because there is no file to compare.
  ASSERT_TRUE(r.outcome.error);
  EXPECT_EQ(r.outcome.error->code, "http-404");
  EXPECT_EQ(versionOf("au"), "1.2.0");
  EXPECT_EQ(versionOf("vst3"), "1.0.0");
  EXPECT_TRUE(workFolders().empty());
}

}  // namespace
