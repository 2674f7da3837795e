// The build without a display backend: windows stay headless.
#include "display.h"

namespace framio {

DisplayWindow displayCreate(const std::string&) {
    return 0;
}

void displayShow(DisplayWindow, const ImageBuffer&) {}

void displayDestroy(DisplayWindow) {}

int displayWaitKey(int) {
    return -1;
}

} // namespace framio
