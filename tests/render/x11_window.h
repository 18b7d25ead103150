/* Plain X windows for the renderer tests: placed exactly (no window manager
 * in the way), mapped, and read back pixel by pixel. */
#ifndef SRTCLIENT_TEST_X11_WINDOW_H
#define SRTCLIENT_TEST_X11_WINDOW_H

#include <stdint.h>

#include <X11/Xlib.h>

struct Rgb {
    int r, g, b;
};

/* One connection for all test windows; aborts the test run when there is no
 * display. X errors are counted instead of ending the process. */
Display *test_display();
int test_x_errors();

class TestWindow
{
public:
    TestWindow(int x, int y, int w, int h, bool map = true);
    ~TestWindow();

    uint64_t id() const { return (uint64_t)m_win; }
    bool mapped() const;
    void resize(int w, int h);
    /* Fills the window with a colour through X itself, so stale pixels from
     * an earlier case cannot pass for the renderer's. */
    void paint(Rgb c);
    /* Pixel at (x, y) of the window's contents. */
    Rgb pixel(int x, int y) const;

private:
    Window m_win;
};

#endif
