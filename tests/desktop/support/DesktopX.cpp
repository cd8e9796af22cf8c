/*
 * Looks at an X desktop and drives it for tests. The query functions each open their own
 * connection, ask, copy the answer into plain values and close it; a server that can't be reached
 * gives an empty or false answer. ClickTarget instead keeps its connection for life, since its
 * window and queued events belong to it. Screenshots pass through cairo into one 32-bit pixel
 * layout that the pixel and save methods share. Pointer input goes through xdotool processes, one
 * after another, and a drag is built from those.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "support/Desktop.h"

namespace hub::test {

// ---------------------------------------------------------------------------------------------
// X

namespace {

// Windows come and go while the test looks at them; a vanished one is no failure.
int ignoreErrors(Display*, XErrorEvent*) {
  // Xlib's default handler would end the process. With this one the failed request merely returns
  // a zero status or no data, which callers test.
  return 0;
}

// The comma expression installs the error handler, which is process-wide, before the connection
// opens. `d` is null when opening fails, so every user checks it first.
struct XDisplay {
  /// DISPLAY's server, or the one named.
  explicit XDisplay(const std::string& name = {})
      : d((XSetErrorHandler(ignoreErrors), XOpenDisplay(name.empty() ? nullptr : name.c_str()))) {}
  Display* d;
  ~XDisplay() {
    if (d) XCloseDisplay(d);
  }
};

}  // namespace

bool compositorRunning() {
  XDisplay x;
  if (!x.d) return false;
  // A selection loses its owner when the owner's connection closes, so a compositor that has
  // exited no longer counts. The name covers screen 0 only.
  return XGetSelectionOwner(x.d, XInternAtom(x.d, "_NET_WM_CM_S0", False)) != None;
}

bool windowManagerRunning() {
  XDisplay x;
  if (!x.d) return false;
  Atom check = XInternAtom(x.d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // A missing property or one of another type still returns Success, but with no items, hence the
  // test of n. Only the root window's property is read; the window it names is not looked up.
  const bool ok = XGetWindowProperty(x.d, DefaultRootWindow(x.d), check, 0, 1, False, XA_WINDOW, &type,
                                     &format, &n, &after, &data) == Success &&
                  n == 1;
  if (data) XFree(data);
  return ok;
}

namespace {

int wmStateOf(Display* d, Window w) {
  Atom state = XInternAtom(d, "WM_STATE", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  int result = 0;
  // Xlib hands over format 32 items as longs, even where a long has 64 bits, so the data is read
  // through long*. Without the property the result stays 0, the same as withdrawn.
  if (XGetWindowProperty(d, w, state, 0, 2, False, state, &type, &format, &n, &after, &data) == Success &&
      data && n >= 1 && format == 32)
    result = int(reinterpret_cast<long*>(data)[0]);
  if (data) XFree(data);
  return result;
}

/// The margin the client draws around itself (its shadow), which window managers leave out.
std::array<long, 4> frameExtents(Display* d, Window w) {
  Atom extents = XInternAtom(d, "_GTK_FRAME_EXTENTS", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // Zeros stand for a window that sets no extents, so callers can subtract them unconditionally.
  std::array<long, 4> out{};
  // The order is left, right, top, bottom. The copy takes four whole longs, so exactly four items
  // of format 32 must have arrived.
  if (XGetWindowProperty(d, w, extents, 0, 4, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
          Success &&
      data && n == 4 && format == 32)
    std::memcpy(out.data(), data, sizeof out);
  if (data) XFree(data);
  return out;
}

// Searches depth first from w and stops at the first match, because a window manager may have put
// the client inside a frame of its own. The match is on the instance part of WM_CLASS, and `size`
// sees the full window, shadow margin included. A window that fails either test still has its
// children searched.
std::optional<WindowInfo> findHub(Display* d, Window w, const std::function<bool(int, int)>& size) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    const bool hub = hint.res_name && std::strcmp(hint.res_name, "quordsp-hub") == 0;
    const std::string wmClass = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    XWindowAttributes a;
    if (hub && XGetWindowAttributes(d, w, &a) && size(a.width, a.height)) {
      WindowInfo info;
      info.id = w;
      Window child;
      // The attributes give a position relative to the parent, which may be a frame, so the origin
      // is translated to the root window.
      XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &info.x, &info.y, &child);
      info.width = a.width;
      info.height = a.height;
      info.depth = a.depth;
      info.viewable = a.map_state == IsViewable;
      info.wmState = wmStateOf(d, w);
      // Shrinks the rectangle to the visible part: a window of 1000 × 700 at (100, 50) with
      // extents 20, 20, 10, 30 is reported as 960 × 660 at (120, 60).
      const auto [left, right, top, bottom] = frameExtents(d, w);
      info.margin = int(left);
      info.x += int(left);
      info.y += int(top);
      info.width -= int(left + right);
      info.height -= int(top + bottom);
      info.wmClass = wmClass;
      return info;
    }
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  std::optional<WindowInfo> found;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = findHub(d, children[i], size);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

std::optional<WindowInfo> hubWindow() {
  XDisplay x;
  if (!x.d) return std::nullopt;
  // The width tested includes the shadow's margin, so the reported one can be below 900. The
  // splash, 880 wide, can't pass.
  return findHub(x.d, DefaultRootWindow(x.d), [](int w, int) { return w >= 900; });
}

std::optional<WindowInfo> splashWindow() {
  XDisplay x;
  if (!x.d) return std::nullopt;
  return findHub(x.d, DefaultRootWindow(x.d), [](int w, int h) { return w == 880 && h == 620; });
}

// An empty list means either an empty input region or a query that failed.
std::vector<Box> inputShape(unsigned long window) {
  XDisplay x;
  std::vector<Box> boxes;
  if (!x.d) return boxes;
  int count = 0, ordering = 0;
  XRectangle* r = XShapeGetRectangles(x.d, Window(window), ShapeInput, &count, &ordering);
  for (int i = 0; r && i < count; ++i) boxes.push_back({r[i].x, r[i].y, r[i].width, r[i].height});
  if (r) XFree(r);
  return boxes;
}

// Returns once the request is sent, without waiting for the window manager to act, so a caller has
// to poll for the effect.
void setWindowState(unsigned long window, const std::string& state, bool on, const std::string& also) {
  XDisplay x;
  if (!x.d) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(x.d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
  e.xclient.data.l[1] = long(XInternAtom(x.d, ("_NET_WM_STATE_" + state).c_str(), False));
  e.xclient.data.l[2] = also.empty() ? 0 : long(XInternAtom(x.d, ("_NET_WM_STATE_" + also).c_str(), False));
  e.xclient.data.l[3] = 2;  // from a pager: the user asked
  // The message goes to the root window with the redirect mask, which is how it reaches the window
  // manager; `window` is only named inside it.
  XSendEvent(x.d, DefaultRootWindow(x.d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(x.d);
}

ClickTarget::ClickTarget(int x, int y, int width, int height) {
  XSetErrorHandler(ignoreErrors);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  display_ = d;
  XSetWindowAttributes a{};
  // Must be set before mapping, or the window manager would take the window over and could frame
  // or move it.
  a.override_redirect = True;
  a.background_pixel = 0x336699;
  a.event_mask = ButtonPressMask;
  window_ = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
  XMapWindow(d, window_);
  XLowerWindow(d, window_);
  // Waits until the server has handled the requests, so the window is in place for a click that
  // follows at once.
  XSync(d, False);
}

ClickTarget::~ClickTarget() {
  if (!display_) return;
  XDestroyWindow(static_cast<Display*>(display_), window_);
  XCloseDisplay(static_cast<Display*>(display_));
}

// Drains the presses that have arrived without blocking and adds them to the running total; a
// later one shows up in the next call. Any button counts, including the wheel, which X reports as
// buttons.
int ClickTarget::presses() {
  auto* d = static_cast<Display*>(display_);
  if (!d) return 0;
  XEvent e;
  while (XCheckWindowEvent(d, window_, ButtonPressMask, &e)) ++presses_;
  return presses_;
}

// Looks only at the root's direct children, since windows that bypass the manager are not put in
// frames. The list runs from bottom to top, includes a shown ClickTarget, and leaves margin,
// wmState and wmClass at their defaults.
std::vector<WindowInfo> shownPopups() {
  std::vector<WindowInfo> found;
  XDisplay x;
  if (!x.d) return found;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(x.d, DefaultRootWindow(x.d), &root, &parent, &children, &n)) return found;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x.d, children[i], &a) || !a.override_redirect || a.map_state != IsViewable)
      continue;
    WindowInfo w;
    w.id = children[i];
    w.x = a.x;
    w.y = a.y;
    w.width = a.width;
    w.height = a.height;
    w.depth = a.depth;
    w.viewable = true;
    found.push_back(w);
  }
  if (children) XFree(children);
  return found;
}

namespace {

/// The pixels of source (width × height) as RGB24 rows, and their stride.
std::vector<unsigned char> rgbPixels(cairo_surface_t* source, int width, int height, int& stride) {
  // Painting converts whatever format the source has into four bytes a pixel. The new image starts
  // black, so transparent parts of a PNG blend towards black.
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(image);
  stride = cairo_image_surface_get_stride(image);
  const unsigned char* bytes = cairo_image_surface_get_data(image);
  // Copied out because the bytes belong to the image, which is destroyed next. Rows are stride
  // bytes apart, which may exceed width × 4.
  std::vector<unsigned char> data(bytes, bytes + std::size_t(stride) * std::size_t(height));
  cairo_surface_destroy(image);
  return data;
}

}  // namespace

// The huge limits are cut down to the screen's size, and the empty name selects DISPLAY.
Screenshot::Screenshot() : Screenshot({}, std::numeric_limits<int>::max(), std::numeric_limits<int>::max()) {}

Screenshot::Screenshot(const std::string& display, int width, int height) {
  XDisplay x(display);
  if (!x.d) return;
  const int screen = DefaultScreen(x.d);
  width_ = std::min(width, DisplayWidth(x.d, screen));
  height_ = std::min(height, DisplayHeight(x.d, screen));
  cairo_surface_t* root =
      cairo_xlib_surface_create(x.d, DefaultRootWindow(x.d), DefaultVisual(x.d, screen), width_, height_);
  data_ = rgbPixels(root, width_, height_, stride_);
  // The surface uses the connection, so it has to go before `x` closes it.
  cairo_surface_destroy(root);
}

Screenshot::Screenshot(const fs::path& png) {
  cairo_surface_t* file = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(file) == CAIRO_STATUS_SUCCESS) {
    width_ = cairo_image_surface_get_width(file);
    height_ = cairo_image_surface_get_height(file);
    data_ = rgbPixels(file, width_, height_, stride_);
  }
  cairo_surface_destroy(file);
}

bool Screenshot::save(const fs::path& png) const {
  return save(png, 0, 0, width_, height_);
}

bool Screenshot::save(const fs::path& png, int x, int y, int width, int height) const {
  // On a screen 1600 wide, x = -10 with width 50 saves columns 0 to 39, and x = 1590 with width 50
  // saves the last 10.
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int w = std::min(x + width, width_) - x0, h = std::min(y + height, height_) - y0;
  if (data_.empty() || w <= 0 || h <= 0) return false;
  // The surface is a view into data_, not a copy: it starts at the rectangle's first pixel and
  // keeps the full stride to step between rows. Writing the PNG only reads it, hence the
  // const_cast.
  cairo_surface_t* image = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(data_.data()) + std::size_t(y0) * std::size_t(stride_) + std::size_t(x0) * 4,
      CAIRO_FORMAT_RGB24, w, h, stride_);
  const bool ok = cairo_surface_write_to_png(image, png.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return ok;
}

unsigned Screenshot::pixel(int x, int y) const {
  // Outside the picture the answer is 0, which can't be told from black.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  std::uint32_t v;
  std::memcpy(&v, data_.data() + std::size_t(y) * std::size_t(stride_) + std::size_t(x) * 4, 4);
  return v & 0xFFFFFF;
}

// Takes the desk's level from its blue byte, so desk must be a grey. For 0x808080 (128) green may
// lie between 88 and 128: 0x707070 passes, 0x505050 is too dark.
bool seeThrough(unsigned pixel, unsigned desk) {
  const int r = int(pixel >> 16 & 0xff), g = int(pixel >> 8 & 0xff), b = int(pixel & 0xff);
  const int grey = int(desk & 0xff);
  return std::abs(r - g) <= 2 && std::abs(g - b) <= 2 && g <= grey && g >= grey - 40;
}

void pointer(const std::vector<std::string>& xdotoolArgs) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), xdotoolArgs.begin(), xdotoolArgs.end());
  run(argv, std::chrono::seconds(10));
}

bool drag(int x0, int y0, int x1, int y1, const std::function<bool()>& done,
          std::chrono::milliseconds timeout) {
  const auto moveTo = [](int x, int y) { pointer({"mousemove", std::to_string(x), std::to_string(y)}); };
  moveTo(x0, y0);
  pointer({"mousedown", "1"});
  // Multiplying before dividing makes the tenth step land exactly on (x1, y1), whatever the
  // rounding in between.
  for (int i = 1; i <= 10; ++i) moveTo(x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10);
  const bool held = waitFor(
      [&] {
        if (done()) return true;
        // A move to where the pointer already is causes no motion event, so it steps one pixel
        // aside and back.
        moveTo(x1 + 1, y1);
        moveTo(x1, y1);
        return false;
      },
      timeout, std::chrono::milliseconds(100));
  // Released on a time-out too, so the button doesn't stay down for later input.
  pointer({"mouseup", "1"});
  return held;
}

}  // namespace hub::test
