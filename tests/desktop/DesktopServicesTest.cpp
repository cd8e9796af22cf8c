// The desktop's platform services on a real X server: the icon theme's symbols as 48-pixel
// PNGs, the CLIPBOARD selection, and GStreamer players prepared from the Hub's own click.

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/gtk/Gtk.h"
#include "support/Desktop.h"
#include "support/TestEnv.h"

namespace hub {
namespace {

// Both members are constructed before SetUp runs, so GTK initialises in the environment they
// leave. gtk_init_check returns false when no display opens, where gtk_init would end the whole
// test process.
struct DesktopServicesTest : ::testing::Test {
  test::TestHome home;
  test::DesktopSession desktop;
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

// Decodes the bytes in full instead of trusting the header; data that yields no picture gives {0,
// 0}, which no size check here accepts.
std::pair<int, int> pngSize(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  // The loader owns the pixbuf, so its size is read before the unref below.
  std::pair<int, int> size =
      pixbuf ? std::pair{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)} : std::pair{0, 0};
  g_object_unref(loader);
  return size;
}

TEST_F(DesktopServicesTest, ThemeIconsRenderAsPngsThreeTimesSixteenPoints) {
  for (const char* name : {"edit-copy-symbolic", "folder", "dialog-warning-symbolic"}) {
    auto png = platform::gtk::renderSymbol(name);
    ASSERT_TRUE(png) << name;
    // The eight-byte PNG signature; a shorter result compares unequal and does not throw.
    EXPECT_EQ(png->compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << name;
    EXPECT_EQ(pngSize(*png), (std::pair{48, 48})) << name;
  }
  for (const char* name : {"square.grid.2x2", "no-such-icon-anywhere", "", "../../etc/passwd"})
    EXPECT_FALSE(platform::gtk::renderSymbol(name)) << name;
}

TEST_F(DesktopServicesTest, CopyPutsTheTextOnTheClipboardSelection) {
  platform::gtk::ClipboardPasteboard board;
  // One board serves all three texts, so each setText must replace the previous one.
  for (const std::string text : {"QDSP-1234-ABCD", "", "Zeilen\nund Ümlaute ✓"}) {
    board.setText(text);
    gchar* back = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    EXPECT_EQ(back ? std::string(back) : std::string("<none>"), text);
    g_free(back);
  }
}

TEST_F(DesktopServicesTest, PlayersLoadTheClickAndRefuseWhatTheyCannotPlay) {
  platform::gtk::GstAudio audio;
  const auto click = test::binDir() / ".." / "share/quordsp-hub/ui/sounds/hover.mp3";
  // Without this check, a wrong path would look like a player that failed to load.
  ASSERT_TRUE(std::filesystem::exists(click)) << click;
  auto player = audio.load(click, 0.225);
  ASSERT_TRUE(player);
  for (int i = 0; i < 3; ++i) player->replay();  // a sounding player restarts
  EXPECT_FALSE(audio.load(home.root() / "missing.mp3", 0.225));
  test::writeFile(home.root() / "broken.mp3", "this is no audio");
  EXPECT_FALSE(audio.load(home.root() / "broken.mp3", 0.225));
  // A directory exists but is no playable file, so it too must give no player.
  EXPECT_FALSE(audio.load(home.root(), 0.225));
}

// Needs no fixture: these lookups run without a display or GTK initialisation.
TEST(MimeTypes, ComeFromTheSharedMimeDatabase) {
  EXPECT_EQ(platform::gtk::mimeForExtension("html"), "text/html");
  EXPECT_EQ(platform::gtk::mimeForExtension("png"), "image/png");
  EXPECT_EQ(platform::gtk::mimeForExtension("json"), "application/json");
  EXPECT_EQ(platform::gtk::mimeForExtension("svg"), "image/svg+xml");
  EXPECT_EQ(platform::gtk::mimeForExtension("mp3"), "audio/mpeg");
  EXPECT_EQ(platform::gtk::mimeForExtension(""), "");
}

}  // namespace
}  // namespace hub
