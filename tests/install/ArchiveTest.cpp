// Unpacking downloads in process: ordinary archives come out as they went in, and hostile
// ones are refused without a byte landing outside the working folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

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

class ArchiveTest : public ::testing::Test {
 protected:
  test::TestHome home;
  fs::path box = home.root() / "box";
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
      if (p != inside && p.rfind(inside + "/", 0) != 0) out.push_back(p);
    }
    return out;
  }

  std::string mode(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", st.st_mode & 07777);
    return buf;
  }
};

TEST_F(ArchiveTest, AnOrdinaryBundleComesOutWithItsFoldersModesAndInnerLinks) {
  const fs::path src = home.root() / "src";
  test::makeBundle(src, {"Halcyon", "vst3", "com.quordsp.halcyon", "1.0.0", 2, 3000});
  fs::create_symlink("MacOS", src / "Halcyon.vst3/Contents/Current");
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
  test::writeArchive(archive,
                     {{"./", Entry::dir, "", 0755},
                      {"./bin/", Entry::dir, "", 0755},
                      {"./bin/quordsp-hub", Entry::file, "#!/bin/sh\n", 0755}},
                     Format::tarGz);
  Archive::unpack(archive, dest);
  EXPECT_EQ(test::tree(dest), (std::vector<std::string>{"bin", "bin/quordsp-hub"}));
}

TEST_F(ArchiveTest, ModesKeepTheOwnersAccessAndLoseSetIdAndStickyBits) {
  test::writeArchive(archive, {{"ro/", Entry::dir, "", 0555},
                               {"ro/setuid", Entry::file, "x", 04755},
                               {"ro/readonly", Entry::file, "y", 0400},
                               {"sticky/", Entry::dir, "", 01777}});
  Archive::unpack(archive, dest);
  // A read-only folder would keep the working folder from being removed and the bundle from
  // being copied into place.
  EXPECT_EQ(mode(dest / "ro"), "0755");
  EXPECT_EQ(mode(dest / "ro/setuid"), "0755");
  EXPECT_EQ(mode(dest / "ro/readonly"), "0600");
  EXPECT_EQ(mode(dest / "sticky"), "0777");
}

TEST_F(ArchiveTest, AFolderReachedThroughALinkStillUnpacks) {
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

void PrintTo(const Hostile& h, std::ostream* os) {
  *os << h.name;
}

class HostileArchive : public ArchiveTest, public ::testing::WithParamInterface<Hostile> {};

// "@" stands for a real folder of the test outside the unpack folder, so that the
// absolute-path cases aim where a write would show.
std::string expand(std::string s, const std::string& at) {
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
  const auto before = outside();

  const auto o = test::attempt([&] { Archive::unpack(archive, dest); });

  ASSERT_TRUE(o.error) << (o.other.empty() ? "accepted" : o.other);
  EXPECT_EQ(o.error->code, "error");
  if (h.message.empty())
    EXPECT_EQ(o.error->message.rfind("unpack: ", 0), 0u) << o.error->message;
  else
    EXPECT_EQ(o.error->message, expand(h.message, target.string()));
  EXPECT_EQ(outside(), before);
  EXPECT_EQ(test::readFile(box / "keep.txt"), "the user's file");
}

const std::string plain = "plug-in code";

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
                "unpack: refusing a second entry for: a"}));

TEST_F(ArchiveTest, ADamagedArchiveIsAnUnpackError) {
  test::writeFile(archive, test::noise(5000));
  const auto o = test::attempt([&] { Archive::unpack(archive, dest); });
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code, "error");
  EXPECT_EQ(o.error->message.rfind("unpack: ", 0), 0u) << o.error->message;
}

TEST_F(ArchiveTest, ATruncatedArchiveIsAnUnpackError) {
  test::writeArchive(archive, {{"Foo.vst3/big.bin", Entry::file, test::noise(200'000)}});
  fs::resize_file(archive, fs::file_size(archive) / 2);
  const auto o = test::attempt([&] { Archive::unpack(archive, dest); });
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->message.rfind("unpack: ", 0), 0u) << o.error->message;
}

}  // namespace
