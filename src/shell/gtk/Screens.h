#pragma once
/// The monitors of a display, and where a window of a given size stands centred on them: the
/// main window and the splash are placed alike.

#include <optional>
#include <vector>

#include "shell/Frame.h"

typedef struct _GdkDisplay GdkDisplay;

namespace hub::Screens {

std::vector<Frame::Monitor> monitors(GdkDisplay* display);

/// The origin that centres a width × height window in the work area of the monitor under the
/// pointer (Frame::centre); nullopt when the display reports no monitor.
std::optional<Frame::Point> centred(GdkDisplay* display, double width, double height);

}  // namespace hub::Screens
