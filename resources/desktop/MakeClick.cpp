// Synthesises the hover click (a few milliseconds of a damped tone over a soft transient) as
// WAV and encodes it as MP3 with GStreamer's LAME encoder.
//   quor-make-click OUT.mp3

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Samples per second, shared by the synthesis and the WAV header so that pitch and length agree.
constexpr int rate = 44100;

std::vector<std::int16_t> click() {
  // 44100 * 60 / 1000 gives 2646 samples. By 25 ms the main tone has decayed to exp(-4.5), about 1
  // % of its start.
  const int samples = rate * 60 / 1000;  // 60 ms, of which the first 25 are heard
  std::vector<std::int16_t> pcm(samples);
  // The fixed seed repeats the same noise on every run with the same standard library.
  std::minstd_rand noise(7);
  std::uniform_real_distribution<double> white(-1.0, 1.0);
  for (int i = 0; i < samples; ++i) {
    const double t = double(i) / rate;
    const double tone = std::sin(2 * M_PI * 2350 * t) * std::exp(-t * 180) +
                        0.45 * std::sin(2 * M_PI * 4100 * t) * std::exp(-t * 260);
    const double tick = white(noise) * std::exp(-t * 900) * 0.35;
    // Ramps up over 0.4 ms, about 18 samples, so the sound starts from zero without a jump: sample
    // 9 is at about 0.51.
    const double attack = std::min(1.0, t / 0.0004);
    // The parts can add up to 1.8, or 1.26 after the 0.7 gain, so the sum is clamped first; 32000
    // then keeps it inside 16 bits.
    pcm[i] =
        static_cast<std::int16_t>(std::lround(std::clamp((tone + tick) * attack * 0.7, -1.0, 1.0) * 32000));
  }
  return pcm;
}

// Writes a 44-byte header and the samples byte by byte, low byte first, whatever the machine's own
// byte order. The stream closes on return, so the encoder finds a complete file.
void writeWav(const std::filesystem::path& file, const std::vector<std::int16_t>& pcm) {
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(char((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&out](std::uint16_t v) {
    out.put(char(v & 0xFF));
    out.put(char(v >> 8));
  };
  const std::uint32_t bytes = std::uint32_t(pcm.size() * 2);
  // For 2646 samples bytes is 5292 and the RIFF size 5328, which leaves out the first 8 bytes. One
  // channel of 16 bits makes 2 bytes per frame; changing either means changing the byte rate and
  // frame size too.
  out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(rate),
      u32(rate * 2), u16(2), u16(16), out.write("data", 4), u32(bytes);
  for (std::int16_t v : pcm) u16(std::uint16_t(v));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.mp3\n", argv[0]);
    return 2;
  }
  gst_init(nullptr, nullptr);
  const std::filesystem::path mp3 = argv[1];
  std::filesystem::create_directories(mp3.parent_path());
  const std::filesystem::path wav = mp3.string() + ".wav";
  writeWav(wav, click());

  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "filesrc name=in ! wavparse ! audioconvert ! lamemp3enc target=bitrate bitrate=128 cbr=true "
      "! filesink name=out",
      &error);
  if (!pipeline) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error ? error->message : "no pipeline");
    return 1;
  }
  // The paths are set as properties, not pasted into the pipeline text, where spaces or quotes
  // would be parsed. The lookup returns a reference that has to be released.
  GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
  g_object_set(in, "location", wav.c_str(), nullptr);
  gst_object_unref(in);
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  g_object_set(out, "location", mp3.c_str(), nullptr);
  gst_object_unref(out);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  GstBus* bus = gst_element_get_bus(pipeline);
  // Encoding runs on other threads, so main waits here for its end or an error. After 20 seconds
  // msg is null, which leaves ok false and the exit code 1.
  GstMessage* msg =
      gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg && !ok) {
    GError* e = nullptr;
    gst_message_parse_error(msg, &e, nullptr);
    std::fprintf(stderr, "%s: %s\n", argv[0], e ? e->message : "encoding failed");
    if (e) g_error_free(e);
  }
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  // A pipeline has to be back in the NULL state before its last reference goes; this also closes
  // the files before the WAV is removed.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  std::error_code ec;
  // A failed removal neither throws nor changes the exit code.
  std::filesystem::remove(wav, ec);
  return ok ? 0 : 1;
}
