#include <gst/gst.h>

#include <system_error>

#include "platform/gtk/GObject.h"
#include "platform/gtk/Gtk.h"

namespace hub::platform::gtk {

namespace {

/// How long a player may take to preroll its file before it counts as unplayable.
constexpr GstClockTime prerollLimit = 3 * GST_SECOND;

class GstPlayer : public AudioPlayer {
 public:
  explicit GstPlayer(GstElement* playbin) : playbin_(playbin) {}
  ~GstPlayer() override {
    gst_element_set_state(playbin_, GST_STATE_NULL);
    gst_object_unref(playbin_);
  }
  GstPlayer(const GstPlayer&) = delete;
  GstPlayer& operator=(const GstPlayer&) = delete;

  void replay() override {
    // A flushing seek restarts a player that is still sounding, or that has reached its end.
    gst_element_seek_simple(playbin_, GST_FORMAT_TIME,
                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0);
    gst_element_set_state(playbin_, GST_STATE_PLAYING);
  }

 private:
  GstElement* playbin_;
};

}  // namespace

std::unique_ptr<AudioPlayer> GstAudio::load(const std::filesystem::path& file, double volume) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);

  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  if (!playbin) return nullptr;
  gst_object_ref_sink(playbin);
  auto player = std::make_unique<GstPlayer>(playbin);

  GErrorBox error;
  GText uri(g_filename_to_uri(file.c_str(), nullptr, error.out()));
  if (!uri) return nullptr;
  g_object_set(playbin, "uri", uri.get(), "volume", volume, nullptr);

  if (gst_element_set_state(playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) return nullptr;
  GstState state = GST_STATE_NULL;
  if (gst_element_get_state(playbin, &state, nullptr, prerollLimit) == GST_STATE_CHANGE_FAILURE)
    return nullptr;
  // Nobody reads the player's messages; a flushing bus drops them instead of piling them up.
  if (GstBus* bus = gst_element_get_bus(playbin)) {
    gst_bus_set_flushing(bus, TRUE);
    gst_object_unref(bus);
  }
  return player;
}

}  // namespace hub::platform::gtk
