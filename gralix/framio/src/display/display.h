// Windows on a display: the backend behind framio's window registry. Without a display
// (no backend built, DISPLAY unset or no server) every call does nothing and windows stay
// headless.
#pragma once

#include <cstdint>
#include <string>

#include "../codecs.h"

namespace framio {

typedef uintptr_t DisplayWindow; // 0: none

// A new window titled title, or 0 when there is no display. Connects on first use.
DisplayWindow displayCreate(const std::string& title);
// Shows an 8-bit three-channel (BGR) image in the window, which takes the image's size.
void displayShow(DisplayWindow window, const ImageBuffer& bgr);
void displayDestroy(DisplayWindow window);
// Handles the display's events (redraws) for up to delay_ms milliseconds, forever when
// delay_ms <= 0, and returns the first key pressed in a window, or -1 when none was.
int displayWaitKey(int delay_ms);

} // namespace framio
