// Windows without a display: a registry of named windows that keep the image last
// shown and their trackbars. Nothing ever waits for input.
#include <map>
#include <mutex>
#include <string>

#include "framio/framio.h"
#include "framio/framio.hpp"

namespace {

struct Trackbar {
    int* value = nullptr;
    int pos = 0;
    int count = 0;
    GxTrackbarCallback on_change = nullptr;
    GxTrackbarCallback2 on_change2 = nullptr;
    void* userdata = nullptr;
};

struct Window {
    gx::Mat image;
    std::map<std::string, Trackbar> trackbars;
};

std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
std::map<std::string, Window>& windows() {
    static std::map<std::string, Window> w;
    return w;
}

int clampPos(int pos, int count) {
    return pos < 0 ? 0 : pos > count ? count : pos;
}

int createTrackbar(const char* trackbar_name, const char* window_name, int* value, int count,
                   GxTrackbarCallback on_change, GxTrackbarCallback2 on_change2, void* userdata) {
    if (!trackbar_name || !window_name) return 0;
    std::lock_guard<std::mutex> lock(registryLock());
    auto w = windows().find(window_name);
    if (w == windows().end()) return 0;
    Trackbar t;
    t.value = value;
    t.count = count < 0 ? 0 : count;
    t.pos = value ? clampPos(*value, t.count) : 0;
    t.on_change = on_change;
    t.on_change2 = on_change2;
    t.userdata = userdata;
    w->second.trackbars[trackbar_name] = t;
    return 1;
}

} // namespace

int gxNamedWindow(const char* name, int) {
    if (!name)
        gxError(GX_ERR_NULL_POINTER, "gxNamedWindow", "null window name", __FILE__, __LINE__);
    std::lock_guard<std::mutex> lock(registryLock());
    windows()[name];
    return 1;
}

void gxShowImage(const char* name, const GxArr* image) {
    if (!name || !image)
        gxError(GX_ERR_NULL_POINTER, "gxShowImage", "null window name or image", __FILE__,
                __LINE__);
    gx::Mat copy = gx::arrayToMat(image, true, false, 1);
    std::lock_guard<std::mutex> lock(registryLock());
    windows()[name].image = copy;
}

void gxDestroyWindow(const char* name) {
    if (!name) return;
    std::lock_guard<std::mutex> lock(registryLock());
    windows().erase(name);
}

void gxDestroyAllWindows() {
    std::lock_guard<std::mutex> lock(registryLock());
    windows().clear();
}

int gxWaitKey(int) {
    return -1;
}

int gxCreateTrackbar(const char* trackbar_name, const char* window_name, int* value, int count,
                     GxTrackbarCallback on_change) {
    return createTrackbar(trackbar_name, window_name, value, count, on_change, nullptr, nullptr);
}

int gxCreateTrackbar2(const char* trackbar_name, const char* window_name, int* value, int count,
                      GxTrackbarCallback2 on_change, void* userdata) {
    return createTrackbar(trackbar_name, window_name, value, count, nullptr, on_change, userdata);
}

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
    Trackbar t;
    {
        std::lock_guard<std::mutex> lock(registryLock());
        auto w = windows().find(window_name);
        if (w == windows().end()) return;
        auto it = w->second.trackbars.find(trackbar_name);
        if (it == w->second.trackbars.end()) return;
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
