// A registry of named windows that keep the image last shown and their trackbars. Where
// a display exists each window also shows its image there; without one nothing ever
// waits for input.
#include <map>
#include <mutex>
#include <string>

#include "display/display.h"
#include "framio/framio.h"
#include "framio/framio.hpp"

namespace {

// The two public creators each pass null for the other's callback, so at most one of on_change and
// on_change2 is set. userdata travels only with on_change2.
struct Trackbar {
    // The caller's variable, not owned here. It may be null; otherwise it must outlive the
    // trackbar, because gxSetTrackbarPos writes through it.
    int* value = nullptr;
    int pos = 0;
    // The highest position, itself allowed: positions run from 0 to count, and createTrackbar
    // keeps it from being negative.
    int count = 0;
    GxTrackbarCallback on_change = nullptr;
    GxTrackbarCallback2 on_change2 = nullptr;
    void* userdata = nullptr;
};

struct Window {
    gx::Mat image;
    std::map<std::string, Trackbar> trackbars;
    framio::DisplayWindow shown = 0; // on the display, when there is one
};

// The mutex is not recursive, so code that holds it must not call a function that locks it again,
// such as gxNamedWindow. As a function-local static it is built on first use, so it also works for
// calls made during static initialization.
std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
// Map nodes do not move, so a Window reference stays valid while other windows are added, until
// its own entry is erased.
std::map<std::string, Window>& windows() {
    static std::map<std::string, Window> w;
    return w;
}

// The window of that name, created (also on the display) when missing; the caller holds
// the registry lock.
Window& windowNamed(const std::string& name) {
    auto it = windows().find(name);
    if (it != windows().end()) return it->second;
    Window& w = windows()[name];
    w.shown = framio::displayCreate(name);
    return w;
}

// Takes the window off the display; the caller holds the registry lock.
void hide(Window& w) {
    // Callers do not test shown first, so the call is also made with the 0 of a window that is not
    // on a display.
    framio::displayDestroy(w.shown);
    w.shown = 0;
}

// The image as 8-bit BGR for the display: 16-bit values scaled to 8 bits, reals taken
// as 0..1.
framio::ImageBuffer displayable(const gx::Mat& m) {
    framio::ImageView v;
    v.data = m.data;
    v.step = m.step;
    v.width = m.cols;
    v.height = m.rows;
    v.channels = m.channels();
    v.depth = m.depth();
    // A 16-bit 32768 becomes 128 and a real 0.5 becomes 127.5 before the conversion to 8 bits.
    // Other depths keep their values.
    double scale = v.depth == GX_16U || v.depth == GX_16S   ? 1.0 / 256
                   : v.depth == GX_32F || v.depth == GX_64F ? 255
                                                            : 1;
    framio::ImageBuffer out;
    framio::convertView(v, 3, GX_8U, scale, out);
    return out;
}

// Needs count to be at least 0. With count 10, -3 gives 0, 12 gives 10 and 7 stays 7.
int clampPos(int pos, int count) {
    return pos < 0 ? 0 : pos > count ? count : pos;
}

// Shared by both public creators. Returns 0 for a null name or an unknown window, which it does
// not create, and 1 otherwise. No callback runs here.
int createTrackbar(const char* trackbar_name, const char* window_name, int* value, int count,
                   GxTrackbarCallback on_change, GxTrackbarCallback2 on_change2, void* userdata) {
    if (!trackbar_name || !window_name) return 0;
    std::lock_guard<std::mutex> lock(registryLock());
    auto w = windows().find(window_name);
    if (w == windows().end()) return 0;
    Trackbar t;
    t.value = value;
    // Must come before the position is clamped: with a count of -5, clampPos would turn position 3
    // into -5.
    t.count = count < 0 ? 0 : count;
    t.pos = value ? clampPos(*value, t.count) : 0;
    t.on_change = on_change;
    t.on_change2 = on_change2;
    t.userdata = userdata;
    // A trackbar of the same name is replaced whole, with its position, callback and user data.
    w->second.trackbars[trackbar_name] = t;
    return 1;
}

} // namespace

int gxNamedWindow(const char* name, int) {
    // The code below relies on gxError not returning, since a null name cannot be made into a
    // std::string.
    if (!name)
        gxError(GX_ERR_NULL_POINTER, "gxNamedWindow", "null window name", __FILE__, __LINE__);
    std::lock_guard<std::mutex> lock(registryLock());
    windowNamed(name);
    return 1;
}

void gxShowImage(const char* name, const GxArr* image) {
    if (!name || !image)
        gxError(GX_ERR_NULL_POINTER, "gxShowImage", "null window name or image", __FILE__,
                __LINE__);
    // Converted before the lock is taken and the window looked up, so an image that raises an
    // error here creates no window and leaves the last image in place.
    gx::Mat copy = gx::arrayToMat(image, true, false, 1);
    std::lock_guard<std::mutex> lock(registryLock());
    Window& w = windowNamed(name);
    w.image = copy;
    // An image of more than 4 channels is not displayed, but it is still stored and getWindowImage
    // returns it.
    if (w.shown && copy.channels() <= 4) framio::displayShow(w.shown, displayable(copy));
}

void gxDestroyWindow(const char* name) {
    if (!name) return;
    std::lock_guard<std::mutex> lock(registryLock());
    auto it = windows().find(name);
    if (it == windows().end()) return;
    // The display handle lives in the map entry, so it has to be given up before the entry is
    // erased.
    hide(it->second);
    windows().erase(it);
}

void gxDestroyAllWindows() {
    std::lock_guard<std::mutex> lock(registryLock());
    for (auto& w : windows()) hide(w.second);
    windows().clear();
}

int gxWaitKey(int delay) {
    bool shown = false;
    {
        // Held only for the scan. Waiting for a key with the lock held would block every other
        // registry call until the wait ended.
        std::lock_guard<std::mutex> lock(registryLock());
        for (const auto& w : windows()) shown = shown || w.second.shown;
    }
    // Without a window on a display there is no keyboard to wait for.
    return shown ? framio::displayWaitKey(delay) : -1;
}

int gxCreateTrackbar(const char* trackbar_name, const char* window_name, int* value, int count,
                     GxTrackbarCallback on_change) {
    return createTrackbar(trackbar_name, window_name, value, count, on_change, nullptr, nullptr);
}

int gxCreateTrackbar2(const char* trackbar_name, const char* window_name, int* value, int count,
                      GxTrackbarCallback2 on_change, void* userdata) {
    return createTrackbar(trackbar_name, window_name, value, count, nullptr, on_change, userdata);
}

// Returns -1 for a null or unknown name, which cannot be mistaken for a position since those start
// at 0.
int gxGetTrackbarPos(const char* trackbar_name, const char* window_name) {
    if (!trackbar_name || !window_name) return -1;
    std::lock_guard<std::mutex> lock(registryLock());
    auto w = windows().find(window_name);
    if (w == windows().end()) return -1;
    auto t = w->second.trackbars.find(trackbar_name);
    return t == w->second.trackbars.end() ? -1 : t->second.pos;
}

void gxSetTrackbarPos(const char* trackbar_name, const char* window_name, int pos) {
    if (!trackbar_name || !window_name) return;
    // A copy taken under the lock, so the calls below still have valid pointers and position if a
    // callback destroys the window or replaces the trackbar.
    Trackbar t;
    {
        std::lock_guard<std::mutex> lock(registryLock());
        auto w = windows().find(window_name);
        if (w == windows().end()) return;
        auto it = w->second.trackbars.find(trackbar_name);
        if (it == w->second.trackbars.end()) return;
        // The clamped position is what the caller's variable and the callback receive: with count
        // 10, a request for 15 reports 10. The callback runs even when the position has not
        // changed.
        it->second.pos = clampPos(pos, it->second.count);
        if (it->second.value) *it->second.value = it->second.pos;
        t = it->second;
    }
    // Callbacks run outside the lock: they may call back into the registry.
    if (t.on_change) t.on_change(t.pos);
    if (t.on_change2) t.on_change2(t.pos, t.userdata);
}

namespace gx {

void namedWindow(const std::string& winname, int flags) {
    gxNamedWindow(winname.c_str(), flags);
}

void imshow(const std::string& winname, const Mat& mat) {
    GxMat hdr = toGxMat(mat);
    gxShowImage(winname.c_str(), &hdr);
}

Mat getWindowImage(const std::string& winname) {
    std::lock_guard<std::mutex> lock(registryLock());
    auto w = windows().find(winname);
    // Cloned while the lock is held, so the caller gets pixels of its own that a later imshow
    // cannot change. An unknown window gives an empty Mat.
    return w == windows().end() ? Mat() : w->second.image.clone();
}

void destroyWindow(const std::string& winname) {
    gxDestroyWindow(winname.c_str());
}

void destroyAllWindows() {
    gxDestroyAllWindows();
}

int waitKey(int delay) {
    return gxWaitKey(delay);
}

int createTrackbar(const std::string& trackbarname, const std::string& winname, int* value,
                   int count, TrackbarCallback onChange, void* userdata) {
    return gxCreateTrackbar2(trackbarname.c_str(), winname.c_str(), value, count, onChange,
                             userdata);
}

int getTrackbarPos(const std::string& trackbarname, const std::string& winname) {
    return gxGetTrackbarPos(trackbarname.c_str(), winname.c_str());
}

void setTrackbarPos(const std::string& trackbarname, const std::string& winname, int pos) {
    gxSetTrackbarPos(trackbarname.c_str(), winname.c_str(), pos);
}

} // namespace gx
