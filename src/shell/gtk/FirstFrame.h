#pragma once
/// The first frame a window paints after it is next configured: the size the desktop gave it,
/// laid out and drawn, so what it shows is on the screen. A desktop that never configures the
/// window is waited for no longer than two seconds. The main window and the splash wait alike.

#include <functional>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace hub {

class FirstFrame {
 public:
  explicit FirstFrame(GtkWidget* window);
  ~FirstFrame();
  FirstFrame(const FirstFrame&) = delete;
  FirstFrame& operator=(const FirstFrame&) = delete;

  /// The window is to be waited for again (it is being shown); what already waits goes on waiting.
  void expect();
  /// Runs done once that frame has been painted, at once when it has, or at the time-out,
  /// counted from the first call that waits.
  void then(std::function<void()> done);
  /// Waits no more, dropping what waited.
  void cancel();

 private:
  static int onConfigure(GtkWidget*, void*, FirstFrame* self);
  void painted();
  void stopWatching();

  GtkWidget* window_;
  bool expected_ = false;
  std::vector<std::function<void()>> then_;
  unsigned long afterPaint_ = 0;
  unsigned timer_ = 0;
};

}  // namespace hub
