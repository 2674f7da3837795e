// Windows on an X display through Xlib: one connection, opened on first use when DISPLAY
// names a reachable server with a true-colour screen; each window keeps its image in the
// server's pixel format for redraws.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "display.h"

namespace framio {
namespace {

// State shared by all windows, used only under connectionLock. The map owns each XImage together
// with its pixels; a window has no entry until its first displayShow.
struct Connection {
    Display* dpy = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    Atom wm_delete = 0;
    std::map<Window, XImage*> images;
};

std::mutex& connectionLock() {
    static std::mutex m;
    return m;
}

// A failed request (a window already gone, say) must not end the program.
int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

// The connection, or null without a usable display. Tried once; the caller holds the lock.
Connection* connection() {
    static Connection c;
    static bool tried = false;
    // A failed first attempt is remembered through a null dpy, so later calls return at once and
    // do not try the server again.
    if (tried) return c.dpy ? &c : nullptr;
    tried = true;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name || !(c.dpy = XOpenDisplay(name))) return nullptr;
    int screen = DefaultScreen(c.dpy);
    c.visual = DefaultVisual(c.dpy, screen);
    c.depth = DefaultDepth(c.dpy, screen);
    // place computes pixel values straight from the colour masks of the visual, which only works
    // for true colour; other visuals would need a colour map.
    if (c.visual->c_class != TrueColor) {
        XCloseDisplay(c.dpy);
        // Clearing the pointer marks the connection as unusable for the check at the top;
        // otherwise later calls would use a closed display.
        c.dpy = nullptr;
        return nullptr;
    }
    // Xlib's default handler exits the process on a protocol error. The handler is set for the
    // whole process, not just this connection.
    XSetErrorHandler(ignoreError);
    c.gc = DefaultGC(c.dpy, screen);
    c.wm_delete = XInternAtom(c.dpy, "WM_DELETE_WINDOW", False);
    return &c;
}

// An 8-bit channel value placed under a colour mask of the visual.
unsigned long place(unsigned v, unsigned long mask) {
    // Counting the trailing zeros of 0 is undefined, so an empty mask leaves early.
    if (!mask) return 0;
    int shift = __builtin_ctzl(mask);
    // The mask's bits are taken to be contiguous. With mask 0xF800, shift is 11 and bits is 5, so
    // 200 becomes 200 >> 3 = 25 and lands as 0xC800. Channels wider than 8 bits shift left
    // instead.
    int bits = __builtin_popcountl(mask >> shift);
    unsigned long scaled = bits >= 8 ? (unsigned long)v << (bits - 8) : v >> (8 - bits);
    return (scaled << shift) & mask;
}

// The image in the server's format, or null when it cannot be made.
XImage* serverImage(Connection& c, const ImageBuffer& bgr) {
    XImage* img =
        XCreateImage(c.dpy, c.visual, c.depth, ZPixmap, 0, nullptr, bgr.width, bgr.height, 32, 0);
    if (!img) return nullptr;
    // The pixels must come from malloc, because XDestroyImage frees them along with the image.
    // Xlib has worked out bytes_per_line from the width and the 32-bit padding.
    img->data = (char*)std::malloc((size_t)img->bytes_per_line * bgr.height);
    if (!img->data) {
        XDestroyImage(img);
        return nullptr;
    }
    // XPutPixel takes care of the server's byte order and pixel size. The source has to be 8-bit
    // BGR, three bytes a pixel.
    for (int y = 0; y < bgr.height; y++) {
        const uchar* p = bgr.row(y);
        for (int x = 0; x < bgr.width; x++, p += 3)
            XPutPixel(img, x, y,
                      place(p[2], c.visual->red_mask) | place(p[1], c.visual->green_mask) |
                          place(p[0], c.visual->blue_mask));
    }
    return img;
}

void draw(Connection& c, Window w) {
    auto it = c.images.find(w);
    if (it == c.images.end()) return;
    XImage* img = it->second;
    XPutImage(c.dpy, w, c.gc, img, 0, 0, 0, 0, img->width, img->height);
}

void forget(Connection& c, Window w) {
    auto it = c.images.find(w);
    if (it == c.images.end()) return;
    XDestroyImage(it->second);
    c.images.erase(it);
}

// Handles the queued events; the key of the first key press, else -1.
int handleEvents(Connection& c) {
    // XPending tells whether an event is queued, so XNextEvent below never blocks while the lock
    // is held.
    while (XPending(c.dpy)) {
        XEvent ev;
        XNextEvent(c.dpy, &ev);
        // Exposures come in series, with count giving how many follow. Only the last triggers a
        // redraw, which covers the whole image.
        if (ev.type == Expose && ev.xexpose.count == 0) {
            draw(c, ev.xexpose.window);
        } else if (ev.type == KeyPress) {
            char text[8];
            KeySym sym = 0;
            int n = XLookupString(&ev.xkey, text, sizeof(text), &sym, nullptr);
            // Keys with text give their first byte, so "a" is 97; others give the low 16 bits of
            // the keysym, so the left arrow is 0xFF51. Events behind the key stay queued for the
            // next call.
            return n > 0 ? (uchar)text[0] : (int)(sym & 0xFFFF);
        } else if (ev.type == ClientMessage && (Atom)ev.xclient.data.l[0] == c.wm_delete) {
            // The close button only hides the window. Its id and image stay valid until
            // displayDestroy.
            XUnmapWindow(c.dpy, ev.xclient.window);
        }
    }
    return -1;
}

} // namespace

DisplayWindow displayCreate(const std::string& title) {
    std::lock_guard<std::mutex> lock(connectionLock());
    Connection* c = connection();
    if (!c) return 0;
    int screen = DefaultScreen(c->dpy);
    Window w = XCreateSimpleWindow(c->dpy, RootWindow(c->dpy, screen), 0, 0, 320, 240, 0,
                                   BlackPixel(c->dpy, screen), BlackPixel(c->dpy, screen));
    XStoreName(c->dpy, w, title.c_str());
    XSelectInput(c->dpy, w, ExposureMask | KeyPressMask | StructureNotifyMask);
    // Asks the window manager to send a message on close, which handleEvents answers; without it
    // the manager may cut the whole connection.
    XSetWMProtocols(c->dpy, w, &c->wm_delete, 1);
    XMapWindow(c->dpy, w);
    XFlush(c->dpy);
    return (DisplayWindow)w;
}

void displayShow(DisplayWindow window, const ImageBuffer& bgr) {
    std::lock_guard<std::mutex> lock(connectionLock());
    Connection* c = connection();
    if (!c || !window || bgr.width <= 0 || bgr.height <= 0) return;
    Window w = (Window)window;
    // The new image is made before the old one is dropped, so if this fails the window keeps what
    // it showed.
    XImage* img = serverImage(*c, bgr);
    if (!img) return;
    forget(*c, w);
    c->images[w] = img;
    XResizeWindow(c->dpy, w, (unsigned)bgr.width, (unsigned)bgr.height);
    draw(*c, w);
    handleEvents(*c);
    XFlush(c->dpy);
}

void displayDestroy(DisplayWindow window) {
    std::lock_guard<std::mutex> lock(connectionLock());
    Connection* c = connection();
    if (!c || !window) return;
    // Once the image is gone, an Expose event still queued for this window finds no entry in draw
    // and is ignored.
    forget(*c, (Window)window);
    XDestroyWindow(c->dpy, (Window)window);
    XFlush(c->dpy);
}

int displayWaitKey(int delay_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
    for (;;) {
        int fd;
        {
            // The lock covers event handling but not the poll below, so other threads can create,
            // show and destroy windows during the wait.
            std::lock_guard<std::mutex> lock(connectionLock());
            Connection* c = connection();
            if (!c) return -1;
            int key = handleEvents(*c);
            if (key >= 0) return key;
            XFlush(c->dpy);
            fd = ConnectionNumber(c->dpy);
        }
        int wait = -1;
        if (delay_ms > 0) {
            // The time left is worked out anew on each pass, so events other than keys do not
            // extend the wait: after 20 ms of a 50 ms delay at most 30 remain. Without a positive
            // delay, wait stays -1 and poll blocks until something arrives.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            wait = (int)left.count();
        }
        pollfd p{fd, POLLIN, 0};
        // A timeout or a signal just goes round again; the next pass handles queued events, then
        // sees whether time is up.
        if (poll(&p, 1, wait) < 0 && errno != EINTR) return -1;
    }
}

} // namespace framio
