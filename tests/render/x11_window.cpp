/*
 * Creates bare X windows, fills them and reads single pixels back, all over one shared connection
 * that the first call to test_display() opens. The constructor redirects the window's contents off
 * screen before mapping it, then waits until it is viewable, so a test can draw at once. An XSync
 * follows each change to a window, so the server has handled it before another connection looks.
 */
#include "x11_window.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace {
std::atomic<int> s_errors{0};

int count_error(Display *, XErrorEvent *ev)
{
    fprintf(stderr, "X error: code %d request %d\n", ev->error_code, ev->request_code);
    s_errors++;
    return 0;
}

/* Waits for the server to report the window mapped. */
void wait_mapped(Display *d, Window w)
{
    // Up to 500 tries 10 ms apart, about 5 seconds; after that it returns without reporting
    // failure, and mapped() tells whether it worked.
    for (int i = 0; i < 500; i++) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
            return;
        }
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}
} // namespace

Display *test_display()
{
    static Display *d = [] {
        Display *dpy = XOpenDisplay(nullptr);
        if (!dpy) {
            fprintf(stderr, "no X display (run under scripts/test-env)\n");
            abort();
        }
        // The handler is process-wide, so errors on other Xlib connections are counted too.
        XSetErrorHandler(count_error);
        return dpy;
    }();
    return d;
}

int test_x_errors()
{
    return s_errors.load();
}

TestWindow::TestWindow(int x, int y, int w, int h, bool map)
{
    Display *d = test_display();
    XSetWindowAttributes attr;
    attr.override_redirect = True;
    attr.background_pixel = BlackPixel(d, DefaultScreen(d));
    // The mask names the two fields set in attr; X ignores the rest, which stay uninitialised.
    m_win = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &attr);
    /* Off-screen contents of its own: windows of tests running in parallel
     * may overlap this one, and reading back must still see only what was
     * drawn here. */
    int ev, err;
    if (XCompositeQueryExtension(d, &ev, &err)) {
        XCompositeRedirectWindow(d, m_win, CompositeRedirectManual);
    }
    if (map) {
        XMapRaised(d, m_win);
    }
    /* The renderer asks about the window on a connection of its own. */
    XSync(d, False);
    if (map) {
        wait_mapped(d, m_win);
    }
}

TestWindow::~TestWindow()
{
    Display *d = test_display();
    XDestroyWindow(d, m_win);
    XSync(d, False);
}

bool TestWindow::mapped() const
{
    XWindowAttributes a;
    return XGetWindowAttributes(test_display(), m_win, &a) && a.map_state == IsViewable;
}

void TestWindow::resize(int w, int h)
{
    XResizeWindow(test_display(), m_win, w, h);
    XSync(test_display(), False);
}

void TestWindow::paint(Rgb c)
{
    Display *d = test_display();
    GC gc = XCreateGC(d, m_win, 0, nullptr);
    XSetForeground(d, gc, ((unsigned long)c.r << 16) | ((unsigned long)c.g << 8) | c.b);
    XWindowAttributes a;
    // Asked of the server, so the fill covers the window's current size after a resize().
    XGetWindowAttributes(d, m_win, &a);
    XFillRectangle(d, m_win, gc, 0, 0, a.width, a.height);
    XFreeGC(d, gc);
    XSync(d, False);
}

Rgb TestWindow::pixel(int x, int y) const
{
    Display *d = test_display();
    XImage *img = XGetImage(d, m_win, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) {
        return {-1, -1, -1};
    }
    unsigned long p = XGetPixel(img, 0, 0);
    // Scales one channel to 0..255 by the visual's own mask. Mask 0xF800 shifts by 11 to 31, so a
    // raw value of 16 gives 16 * 255 / 31 = 131; an empty mask gives 0.
    auto channel = [p](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            shift++;
        }
        return mask ? (int)(((p >> shift) & mask) * 255 / mask) : 0;
    };
    Rgb c = {channel(img->red_mask), channel(img->green_mask), channel(img->blue_mask)};
    XDestroyImage(img);
    return c;
}
