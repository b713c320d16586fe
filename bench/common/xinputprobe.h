#pragma once

// Real X input into a window and the time until its pixels show the effect, through a connection
// to the X server of its own (libX11, libXtst): a key pressed with XTest until a region of the
// window changes, and a resize of the top-level window until its bottom-right corner is painted
// again at the new size. The probe runs on a thread of its own and never touches Qt, so what it
// measures is what a user sees: the event goes through the X server to the program and the
// answer comes back as pixels. Include this header after every Qt header: Xlib's macros (None,
// KeyPress, Bool, ...) are undefined at its end.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

class XInputProbe
{
public:
    struct Region
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    // Call first in main, before any other X client code of the process runs.
    static void initThreads() { XInitThreads(); }

    // window: the X id of the top-level window (QWidget::winId()).
    explicit XInputProbe(unsigned long window)
        : win(window)
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        int event = 0, error = 0, major = 0, minor = 0;
        hasXTest = XTestQueryExtension(display, &event, &error, &major, &minor);
        // A region outside the window (a resize not yet seen) must not end the process.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    }
    ~XInputProbe()
    {
        stop();
        if (display)
            XCloseDisplay(display);
    }
    XInputProbe(const XInputProbe &) = delete;
    XInputProbe &operator=(const XInputProbe &) = delete;

    bool isValid() const { return display && hasXTest; }

    // Gives the window the X input focus and puts the pointer inside it, as a click would.
    void focus()
    {
        XSetInputFocus(display, win, RevertToParent, CurrentTime);
        XTestFakeMotionEvent(display, -1, 0, 0, CurrentTime);
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, win, &a)) {
            int rx = 0, ry = 0;
            Window child = 0;
            XTranslateCoordinates(
                    display, win, a.root, a.width / 2, a.height / 2, &rx, &ry, &child);
            XTestFakeMotionEvent(display, -1, rx, ry, CurrentTime);
        }
        XSync(display, False);
    }

    // Presses and releases the key of keysym and waits until the region (window coordinates)
    // shows other pixels than before; milliseconds, or -1 after timeoutMs.
    double keyToScreen(unsigned long keysym, Region region, int timeoutMs)
    {
        const std::vector<char> before = grab(region);
        if (before.empty())
            return -1;
        const KeyCode code = XKeysymToKeycode(display, KeySym(keysym));
        const auto sent = std::chrono::steady_clock::now();
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XFlush(display);
        return waitFor(sent, timeoutMs, [&] {
            const std::vector<char> now = grab(region);
            return !now.empty() && now != before;
        });
    }

    // Resizes the top-level window by dh pixels in height and waits until its bottom-right
    // corner block, at the new size, shows what it showed at the old size: the window has laid
    // itself out and painted again. Milliseconds, or -1 after timeoutMs (or when the corner is
    // one plain colour, which a not yet painted area could show as well).
    double resizeToRepaint(int dh, int timeoutMs)
    {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, win, &a))
            return -1;
        const std::vector<char> corner = grab(cornerOf(a.width, a.height));
        if (corner.empty() || plain(corner))
            return -1;
        const int height = a.height + dh;
        const auto sent = std::chrono::steady_clock::now();
        XResizeWindow(display, win, unsigned(a.width), unsigned(height));
        XFlush(display);
        heightChange += dh;
        return waitFor(sent, timeoutMs, [&] { return grab(cornerOf(a.width, height)) == corner; });
    }

    // Samples both on a thread of its own until stop(): a key every periodMs, alternately a
    // character and BackSpace into region (an input line with the focus), and after every third
    // key a resize, alternately taller and back. The input is taken to sit at a fixed distance
    // from the window's bottom edge (a send bar above the status bar): it moves with each resize.
    void start(Region inputRegion, int periodMs, int timeoutMs = 2000)
    {
        stop();
        running = true;
        heightChange = 0;
        sampler = std::thread([this, inputRegion, periodMs, timeoutMs] {
            int n = 0;
            while (running) {
                const unsigned long key = n % 2 == 0 ? XK_x : XK_BackSpace;
                Region input = inputRegion;
                input.y += heightChange;
                record(keys, keyTimeouts, keyToScreen(key, input, timeoutMs), timeoutMs);
                pause(periodMs);
                if (++n % 3 == 0 && running) {
                    const int dh = (n / 3) % 2 == 1 ? 60 : -60;
                    record(resizes, resizeTimeouts, resizeToRepaint(dh, timeoutMs), timeoutMs);
                    pause(periodMs);
                }
            }
        });
    }
    void stop()
    {
        running = false;
        stopping = true;
        if (sampler.joinable())
            sampler.join();
        stopping = false;
    }

    // Samples so far, in milliseconds; a timed-out sample counts as the timeout.
    std::vector<double> keySamples() const { return copy(keys); }
    std::vector<double> resizeSamples() const { return copy(resizes); }
    int keyTimeoutCount() const { return keyTimeouts; }
    int resizeTimeoutCount() const { return resizeTimeouts; }

private:
    std::vector<char> grab(Region r)
    {
        XImage *image = XGetImage(
                display, win, r.x, r.y, unsigned(r.width), unsigned(r.height), AllPlanes, ZPixmap);
        if (!image)
            return {};
        std::vector<char> pixels(size_t(image->bytes_per_line) * size_t(image->height));
        std::memcpy(pixels.data(), image->data, pixels.size());
        XDestroyImage(image);
        return pixels;
    }

    static Region cornerOf(int width, int height)
    {
        constexpr int side = 24;
        return Region{width - side, height - side, side, side};
    }

    static bool plain(const std::vector<char> &pixels)
    {
        for (size_t i = 4; i < pixels.size(); i += 4)
            if (std::memcmp(pixels.data(), pixels.data() + i, 3) != 0)
                return false;
        return true;
    }

    template<typename Done>
    double waitFor(std::chrono::steady_clock::time_point sent, int timeoutMs, Done done)
    {
        for (;;) {
            if (done())
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now()
                                                                 - sent)
                        .count();
            if (std::chrono::steady_clock::now() - sent > std::chrono::milliseconds(timeoutMs))
                return -1;
            // Stopped: the caller's thread, which may be the one that would paint, waits for
            // this one; the sample is dropped.
            if (stopping)
                return discarded;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    void pause(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (running && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void record(std::vector<double> &samples, std::atomic<int> &timeouts, double ms, int timeoutMs)
    {
        if (ms == discarded)
            return;
        const std::lock_guard<std::mutex> lock(samplesMutex);
        if (ms < 0) {
            ++timeouts;
            ms = timeoutMs;
        }
        samples.push_back(ms);
    }

    std::vector<double> copy(const std::vector<double> &samples) const
    {
        const std::lock_guard<std::mutex> lock(samplesMutex);
        return samples;
    }

    static constexpr double discarded = -2;

    Display *display = nullptr;
    unsigned long win = 0;
    bool hasXTest = false;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    // Of the window's height since start(), by the sampler's resizes.
    int heightChange = 0;
    std::thread sampler;
    mutable std::mutex samplesMutex;
    std::vector<double> keys;
    std::vector<double> resizes;
    std::atomic<int> keyTimeouts{0};
    std::atomic<int> resizeTimeouts{0};
};

#undef None
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Expose
#undef Bool
#undef Status
#undef Unsorted
#undef CursorShape
#undef Always
#undef Success
#undef FontChange
#undef GrayScale
