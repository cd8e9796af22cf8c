// Unpacking downloads in process: ordinary archives come out as they went in, and hostile
// ones are refused without a byte landing outside the working folder.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "install/Support.h"
#include "plugins/Archive.h"
#include "support/TestEnv.h"

namespace {

using namespace hub;
using test::Entry;
using test::Format;
namespace fs = std::filesystem;

// Exercises Archive::unpack and Archive::limitsFor on archives written into a throwaway home.
// Tests share one layout, with the unpack folder two levels below box so that a climbing path has
// somewhere visible to land. Ordinary archives are checked by listing, content and mode. Two
// parameterised suites pass records of entries through test::attempt and compare the error text;
// the hostile ones also compare a listing of the surroundings before and after, and the oversized
// ones measure the disk blocks left behind. The remaining tests cover the choice of limit, a full
// disk and broken input.
class ArchiveTest : public ::testing::Test {
 protected:
  // Declared before the paths because members are initialised in order of declaration, and the
  // three below call home.root().
  test::TestHome home;
  fs::path box = home.root() / "box";
  // SetUp stops at box/work, so unpack has to make this last folder itself. Seen from here,
  // "../../keep.txt" is box/keep.txt.
  fs::path dest = box / "work" / "vst3";
  fs::path archive = home.root() / "in" / "download.zip";

  void SetUp() override {
    fs::create_directories(box / "work");
    test::writeFile(box / "keep.txt", "the user's file");
  }

  // Everything in the test's home except what lies inside the unpack folder.
  std::vector<std::string> outside() {
    std::vector<std::string> out;
    for (const auto& p : test::tree(home.root())) {
      const std::string inside = dest.lexically_relative(home.root()).generic_string();
      // The slash matters: "box/work/vst3/a" is left out, while a sibling such as
      // "box/work/vst3-old" is kept and would show as a stray write.
      if (p != inside && p.rfind(inside + "/", 0) != 0) out.push_back(p);
    }
    return out;
  }

  std::string mode(const fs::path& p) {
    // Zeroed first, so that a path that does not exist reads "0000" and fails the comparison.
    // lstat describes a link itself, not its target.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    char buf[8];
    // The mask drops the file type but keeps setuid, setgid and sticky, so a surviving setuid bit
    // reads "4755" and cannot pass for "0755".
    std::snprintf(buf, sizeof buf, "%04o", st.st_mode & 07777);
    return buf;
  }
};

TEST_F(ArchiveTest, AnOrdinaryBundleComesOutWithItsFoldersModesAndInnerLinks) {
  const fs::path src = home.root() / "src";
  test::makeBundle(src, {"Halcyon", "vst3", "com.quordsp.halcyon", "1.0.0", 2, 3000});
  fs::create_symlink("MacOS", src / "Halcyon.vst3/Contents/Current");
  // Climbs from Contents/Resources to Halcyon.vst3 and comes back down to Contents/Info.plist. A
  // link target may hold ".." as long as it ends inside the folder, unlike the path of an entry.
  fs::create_symlink("../../Contents/Info.plist", src / "Halcyon.vst3/Contents/Resources/Info");
  test::archiveTree(archive, src, {"Halcyon.vst3"});

  Archive::unpack(archive, dest);

  EXPECT_EQ(test::tree(dest), test::tree(src));
  EXPECT_EQ(test::readFile(dest / "Halcyon.vst3/Contents/Resources/part-1.bin"),
            test::readFile(src / "Halcyon.vst3/Contents/Resources/part-1.bin"));
  EXPECT_EQ(mode(dest / "Halcyon.vst3/Contents/MacOS/Halcyon"), "0755");
  EXPECT_EQ(mode(dest / "Halcyon.vst3/Contents/Info.plist"), "0644");
}

TEST_F(ArchiveTest, TarGzPackagesUnpackToo) {
  // The file is still named download.zip, so an unpacker that went by the extension would fail
  // here; the format has to come from the content.
  test::writeArchive(archive,
                     {{"./", Entry::dir, "", 0755},
                      {"./bin/", Entry::dir, "", 0755},
                      {"./bin/quordsp-hub", Entry::file, "#!/bin/sh\n", 0755}},
                     Format::tarGz);
  Archive::unpack(archive, dest);
  EXPECT_EQ(test::tree(dest), (std::vector<std::string>{"bin", "bin/quordsp-hub"}));
}

TEST_F(ArchiveTest, ModesAreMaskedTo0755Or0644KeepingOnlyTheExecutableBit) {
  // One execute bit anywhere yields 0755: 0610 has it only for the group. Without one a file
  // becomes 0644, as 0400 and 0666 do. Folders become 0755 whatever they announce, 0555 and 01777
  // included.
  test::writeArchive(archive, {{"ro/", Entry::dir, "", 0555},
                               {"ro/setuid", Entry::file, "x", 04755},
                               {"ro/readonly", Entry::file, "y", 0400},
                               {"ro/group-exec", Entry::file, "y", 0610},
                               {"open/", Entry::dir, "", 0777},
                               {"open/anyone-writes", Entry::file, "z", 0666},
                               {"open/anyone-runs", Entry::file, "z", 0777},
                               {"sticky/", Entry::dir, "", 01777}});
  // The files of ro/ follow the folder's own 0555 entry, so setting that mode as announced would
  // keep an ordinary user from creating them.
  Archive::unpack(archive, dest);
  // A read-only folder would keep the working folder from being removed and the bundle from
  // being copied into place; a world-writable one would let anyone change the plug-in.
  EXPECT_EQ(mode(dest / "ro"), "0755");
  EXPECT_EQ(mode(dest / "ro/setuid"), "0755");
  EXPECT_EQ(mode(dest / "ro/readonly"), "0644");
  EXPECT_EQ(mode(dest / "ro/group-exec"), "0755");
  EXPECT_EQ(mode(dest / "open"), "0755");
  EXPECT_EQ(mode(dest / "open/anyone-writes"), "0644");
  EXPECT_EQ(mode(dest / "open/anyone-runs"), "0755");
  EXPECT_EQ(mode(dest / "sticky"), "0755");
}

TEST_F(ArchiveTest, AFolderReachedThroughALinkStillUnpacks) {
  // work-link/vst3 is the same folder as dest. Refusing links concerns what lies below the unpack
  // folder, not the path that leads to it.
  fs::create_symlink(box / "work", home.root() / "work-link");
  test::writeArchive(archive, {{"Foo.vst3/Contents/Info.plist", Entry::file, "<plist/>"}});
  Archive::unpack(archive, home.root() / "work-link" / "vst3");
  EXPECT_EQ(test::readFile(dest / "Foo.vst3/Contents/Info.plist"), "<plist/>");
}

struct Hostile {
  const char* name;
  std::vector<Entry> entries;
  Format format;
  std::string message;  // "" for the library's own wording of a damaged archive
};

// GoogleTest finds this by argument-dependent lookup. The suite has no name generator, so its
// tests are numbered and this text tells which case failed.
void PrintTo(const Hostile& h, std::ostream* os) {
  *os << h.name;
}

class HostileArchive : public ArchiveTest, public ::testing::WithParamInterface<Hostile> {};

// "@" stands for a real folder of the test outside the unpack folder, so that the
// absolute-path cases aim where a write would show.
std::string expand(std::string s, const std::string& at) {
  // The search resumes behind the inserted text, so an "@" within at is not expanded again and the
  // loop ends. With at "/h/box/target", "@/evil" becomes "/h/box/target/evil".
  for (auto i = s.find('@'); i != std::string::npos; i = s.find('@', i + at.size())) s.replace(i, 1, at);
  return s;
}

TEST_P(HostileArchive, IsRefusedAndNothingLandsOutsideTheFolder) {
  const Hostile& h = GetParam();
  const fs::path target = box / "target";
  fs::create_directories(target);
  std::vector<Entry> entries = h.entries;
  for (auto& e : entries) {
    e.path = expand(e.path, target.string());
    e.data = expand(e.data, target.string());
  }
  test::writeArchive(archive, entries, h.format);
  // Taken once the target folder and the archive exist, so that a difference in the later listing
  // can only come from unpack.
  const auto before = outside();

  const auto o = test::attempt([&] { Archive::unpack(archive, dest); });

  ASSERT_TRUE(o.error) << (o.other.empty() ? "accepted" : o.other);
  EXPECT_EQ(o.error->code, "error");
  if (h.message.empty())
    EXPECT_EQ(o.error->message.rfind("unpack: ", 0), 0u) << o.error->message;
  else
    EXPECT_EQ(o.error->message, expand(h.message, target.string()));
  EXPECT_EQ(outside(), before);
  // The listing compares names and would miss a file overwritten in place, so the content is
  // checked as well.
  EXPECT_EQ(test::readFile(box / "keep.txt"), "the user's file");
}

const std::string plain = "plug-in code";

// A ".." in an entry path is refused even when it stays inside, as in Foo.vst3/../Bar.vst3. Links
// are judged by where they end: from Foo.vst3/Contents, "../../../.." passes Foo.vst3, vst3 and
// work and arrives at box. Hard links are refused even to a file of the same archive. For names
// differing in case, the message gives the first level where the paths part, so Foo.vst3/Contents
// and not the a.bin below it.
INSTANTIATE_TEST_SUITE_P(
    Refusals, HostileArchive,
    ::testing::Values(
        Hostile{"zip_slip",
                {{"Foo.vst3/", Entry::dir}, {"../../keep.txt", Entry::file, "overwritten"}},
                Format::zip,
                "unpack: refusing a path outside the folder: ../../keep.txt"},
        Hostile{"zip_slip_deep",
                {{"Foo.vst3/../../../keep.txt", Entry::file, "overwritten"}},
                Format::zip,
                "unpack: refusing a path outside the folder: Foo.vst3/../../../keep.txt"},
        Hostile{"dot_dot_that_stays_inside",
                {{"Foo.vst3/../Bar.vst3", Entry::file, plain}},
                Format::zip,
                "unpack: refusing a path outside the folder: Foo.vst3/../Bar.vst3"},
        Hostile{"absolute_path",
                {{"@/evil", Entry::file, "planted"}},
                Format::zip,
                "unpack: refusing a path outside the folder: @/evil"},
        Hostile{"absolute_path_in_tar",
                {{"@/evil", Entry::file, "planted"}},
                Format::tar,
                "unpack: refusing a path outside the folder: @/evil"},
        Hostile{
            "link_leaving_the_folder",
            {{"Foo.vst3/Contents/", Entry::dir}, {"Foo.vst3/Contents/out", Entry::symlink, "../../../.."}},
            Format::zip,
            "unpack: refusing a link that leaves the folder: Foo.vst3/Contents/out"},
        Hostile{"absolute_link",
                {{"out", Entry::symlink, "@"}},
                Format::zip,
                "unpack: refusing a link that leaves the folder: out"},
        Hostile{"link_then_a_file_through_it",
                {{"sub/", Entry::dir}, {"into", Entry::symlink, "sub"}, {"into/x", Entry::file, "through"}},
                Format::zip,
                "unpack: refusing to write through a link: into/x"},
        Hostile{"link_then_a_file_in_its_place",
                {{"sub/", Entry::dir}, {"x", Entry::symlink, "sub/y"}, {"x", Entry::file, "through"}},
                Format::tar,
                "unpack: refusing to write through a link: x"},
        Hostile{"hard_link",
                {{"a", Entry::file, plain}, {"b", Entry::hardlink, "a"}},
                Format::tar,
                "unpack: refusing a hard link: b"},
        Hostile{"hard_link_to_outside",
                {{"passwd", Entry::hardlink, "/etc/passwd"}},
                Format::tar,
                "unpack: refusing a hard link: passwd"},
        Hostile{"fifo",
                {{"Foo.vst3/", Entry::dir}, {"Foo.vst3/pipe", Entry::fifo}},
                Format::tar,
                "unpack: refusing a special file: Foo.vst3/pipe"},
        Hostile{"device",
                {{"null", Entry::chardev, "", 0666}},
                Format::tar,
                "unpack: refusing a special file: null"},
        Hostile{"same_file_twice",
                {{"a", Entry::file, plain}, {"a", Entry::file, "replaced"}},
                Format::tar,
                "unpack: refusing a second entry for: a"},
        Hostile{"bundles_differing_in_case",
                {{"Foo.vst3/Contents/Info.plist", Entry::file, "<plist/>"},
                 {"foo.vst3/Contents/Info.plist", Entry::file, "<plist/>"}},
                Format::zip,
                "unpack: refusing names that differ only in case: Foo.vst3, foo.vst3"},
        Hostile{"files_differing_in_case",
                {{"Foo.vst3/", Entry::dir},
                 {"Foo.vst3/Contents/a.bin", Entry::file, plain},
                 {"Foo.vst3/contents/a.bin", Entry::file, plain}},
                Format::tar,
                "unpack: refusing names that differ only in case: Foo.vst3/Contents, Foo.vst3/contents"}));

struct Limited {
  const char* name;
  std::vector<Entry> entries;
  Archive::Limits limits;
  std::string message;
};

void PrintTo(const Limited& l, std::ostream* os) {
  *os << l.name;
}

class ArchiveLimits : public ArchiveTest, public ::testing::WithParamInterface<Limited> {};

constexpr std::uint64_t mib = 1u << 20;

std::vector<Entry> numbered(int n) {
  std::vector<Entry> out;
  for (int i = 0; i < n; ++i) out.push_back({"f" + std::to_string(i), Entry::file, "x"});
  return out;
}

// A bomb is stopped as it passes the limit, not after the disk has filled.
TEST_P(ArchiveLimits, StopWithAnUnpackFailureAsSoonAsTheyArePassed) {
  const Limited& l = GetParam();
  test::writeArchive(archive, l.entries);
  const auto o = test::attempt([&] { Archive::unpack(archive, dest, l.limits); });
  ASSERT_TRUE(o.error) << (o.other.empty() ? "accepted" : o.other);
  EXPECT_EQ(o.error->code, "error");
  EXPECT_EQ(o.error->message, l.message);
  // What the disk holds: a refused entry may keep its announced size as a hole.
  std::uintmax_t landed = 0;
  // The iterator throws on a missing folder, so this also depends on unpack leaving dest in place
  // after it refuses.
  for (const auto& p : fs::recursive_directory_iterator(dest)) {
    struct stat st {};
    // Blocks of 512 bytes show what is really allocated; st_size would count a hole as written
    // data.
    if (::lstat(p.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      landed += static_cast<std::uintmax_t>(st.st_blocks) * 512;
  }
  // Allows the limit plus 1 MiB of slack: 2 + 1 = 3 MiB for the bytes case, whose file has 6.
  // Taking the smaller of the limit and 8 MiB first keeps UINT64_MAX + mib from wrapping round to
  // a tiny bound.
  EXPECT_LE(landed, std::min(l.limits.bytes, 8 * mib) + mib);
}

// A bare {2 * mib} sets only the byte limit. Three files of 1 MiB show that bytes are summed over
// the archive, since none passes 2 MiB alone. numbered(11) is one entry over the limit of 10. In
// free_space the third limit of UINT64_MAX sets off the disk message for a file of only 1 MiB.
INSTANTIATE_TEST_SUITE_P(
    Bombs, ArchiveLimits,
    ::testing::Values(
        Limited{"bytes",
                {{"Foo.vst3/zeros", Entry::file, std::string(6 * mib, '\0')}},
                {2 * mib},
                "unpack: refusing an archive that expands past 2 MiB"},
        Limited{"bytes_over_many_files",
                {{"a", Entry::file, std::string(mib, 'a')},
                 {"b", Entry::file, std::string(mib, 'b')},
                 {"c", Entry::file, std::string(mib, 'c')}},
                {2 * mib},
                "unpack: refusing an archive that expands past 2 MiB"},
        Limited{"entries", numbered(11), {mib, 10}, "unpack: refusing an archive of more than 10 entries"},
        Limited{"free_space",
                {{"Foo.vst3/zeros", Entry::file, std::string(mib, '\0')}},
                {UINT64_MAX, 100000, UINT64_MAX},
                "unpack: No space left on device"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ArchiveTest, LimitsFollowTheArchiveSizeWithAFloor) {
  const fs::path small = home.root() / "small.zip";
  const fs::path big = home.root() / "big.zip";
  test::writeFile(small, "x");
  test::writeFile(big, "");
  fs::resize_file(big, 100 * mib);  // sparse: only its size matters
  EXPECT_EQ(Archive::limitsFor(small).bytes, 256 * mib);
  // Twenty times the 100 MiB archive; the one-byte file above gets the floor instead.
  EXPECT_EQ(Archive::limitsFor(big).bytes, 2000 * mib);
  EXPECT_EQ(Archive::limitsFor(big).entries, 100000u);
}

TEST_F(ArchiveTest, TheLimitSettingReplacesTheDerivedLimit) {
  // One MiB lies below the 256 MiB floor, so the setting overrides the floor too. unpack is given
  // no limits below and has to look them up itself.
  test::setEnv("QUOR_UNPACK_LIMIT", "1048576");
  test::writeArchive(archive, {{"Foo.vst3/zeros", Entry::file, std::string(2 * mib, '\0')}});
  EXPECT_EQ(Archive::limitsFor(archive).bytes, mib);
  const auto o = test::attempt([&] { Archive::unpack(archive, dest); });
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->message, "unpack: refusing an archive that expands past 1 MiB");
}

// Needs a small file system of its own: a tmpfs, which only the superuser may mount.
TEST_F(ArchiveTest, AFullDiskSaysSo) {
  const fs::path small = box / "small";
  fs::create_directories(small);
  if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  // Created only after the mount succeeded. A failing ASSERT returns from the test, and the
  // destructor still unmounts then; MNT_DETACH works even while something is in use.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  test::writeArchive(archive, {{"Foo.vst3/zeros", Entry::file, std::string(4 * mib, '\0')}});
  // With no byte limit in the way and a third limit of 0, it is the failing write on the 1 MiB
  // disk that ends the unpacking.
  const auto o = test::attempt([&] { Archive::unpack(archive, small / "vst3", {UINT64_MAX, 100000, 0}); });
  ASSERT_TRUE(o.error) << o.other;
  EXPECT_EQ(o.error->message, "unpack: No space left on device");
}

TEST_F(ArchiveTest, ADamagedArchiveIsAnUnpackError) {
  test::writeFile(archive, test::noise(5000));
  const auto o = test::attempt([&] { Archive::unpack(archive, dest); });
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code, "error");
  EXPECT_EQ(o.error->message.rfind("unpack: ", 0), 0u) << o.error->message;
}

TEST_F(ArchiveTest, ATruncatedArchiveIsAnUnpackError) {
  test::writeArchive(archive, {{"Foo.vst3/big.bin", Entry::file, test::noise(200'000)}});
  // Half of the file is gone, so the start still looks like an archive and the failure comes from
  // running out of data.
  fs::resize_file(archive, fs::file_size(archive) / 2);
  const auto o = test::attempt([&] { Archive::unpack(archive, dest); });
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->message.rfind("unpack: ", 0), 0u) << o.error->message;
}

}  // namespace
