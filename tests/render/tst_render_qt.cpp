/* The renderer drawing into Qt's own native child windows, as the wall's
 * cells give them, from a thread of its own. */
#include <atomic>
#include <thread>

#include <QApplication>
#include <QPaintEngine>
#include <QTest>
#include <QWidget>

#include <SDL.h>
#include <QThread>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "video_render_sdl.h"

namespace {

/* What a cell's drawing surface does while a picture is shown: a native
 * window that Qt leaves alone. */
class Surface : public QWidget
{
public:
    // Qt must neither buffer nor clear this widget: anything it painted here would overwrite what
    // the renderer puts into the X window from its own thread.
    explicit Surface(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // WA_PaintOnScreen goes together with a null paint engine, which tells Qt that QPainter is not
    // used here.
    QPaintEngine *paintEngine() const override { return nullptr; }

protected:
    void paintEvent(QPaintEvent *) override {}
};

// Builds a one-colour YUV420P frame, which the caller releases with av_frame_free. Rows are
// addressed through linesize, since alignment can make a row longer than w bytes.
AVFrame *solid(int w, int h, uint8_t y, uint8_t u, uint8_t v)
{
    AVFrame *f = av_frame_alloc();
    f->width = w;
    f->height = h;
    f->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(f, 32);
    for (int r = 0; r < h; r++) {
        memset(f->data[0] + r * f->linesize[0], y, w);
    }
    // Chroma has half the resolution, rounded up so odd sizes keep their last row and column:
    // 320x180 gives 160x90, 321x181 gives 161x91.
    for (int r = 0; r < (h + 1) / 2; r++) {
        memset(f->data[1] + r * f->linesize[1], u, (w + 1) / 2);
        memset(f->data[2] + r * f->linesize[2], v, (w + 1) / 2);
    }
    return f;
}

struct Px {
    int r, g, b;
};

// Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, so 0xFF00FF gives 255, 0,
// 255. A failed read gives -1 in each channel, which cannot pass the brightness checks.
Px pixel(Display *d, WId win, int x, int y)
{
    XImage *img = XGetImage(d, (Window)win, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) {
        return {-1, -1, -1};
    }
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return {(int)((p >> 16) & 0xff), (int)((p >> 8) & 0xff), (int)(p & 0xff)};
}

} // namespace

class TestRenderQt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void drawsIntoQtNativeWindowFromAThread();

private:
    Display *m_dpy = nullptr;
};

void TestRenderQt::initTestCase()
{
    m_dpy = XOpenDisplay(nullptr);
    QVERIFY(m_dpy);
    QCOMPARE(SDL_Init(SDL_INIT_VIDEO), 0);
}

void TestRenderQt::cleanupTestCase()
{
    SDL_Quit();
    if (m_dpy) {
        XCloseDisplay(m_dpy);
    }
}

void TestRenderQt::drawsIntoQtNativeWindowFromAThread()
{
    QWidget top;
    // Magenta has no green, so wherever this background shows instead of the picture, the c.g >
    // 200 check fails.
    top.setStyleSheet("background: rgb(255, 0, 255);");
    top.resize(420, 260);
    Surface *cell = new Surface(&top);
    cell->setGeometry(10, 10, 400, 240);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    /* Off-screen contents, so windows of tests running alongside cannot
     * cover what is read back. */
    int ev, err;
    if (XCompositeQueryExtension(m_dpy, &ev, &err)) {
        XCompositeRedirectWindow(m_dpy, (Window)top.winId(), CompositeRedirectManual);
        XSync(m_dpy, False);
    }
    QTest::qWait(100);

    // Fetched here because QWidget belongs to the GUI thread; the video thread gets only the
    // number.
    const WId win = cell->winId();
    std::atomic<int> phase{0};   /* 0 draw, 1 resized: follow, 2 stop */
    std::atomic<int> drawn{0};
    std::atomic<bool> ok{true};
    std::thread video([&]() {
        CSDLVideoRender r;
        AVFrame *white = solid(320, 180, 235, 128, 128);
        if (!r.init((uint64_t)win, 320, 180, VIDEO_FMT_YUV420P)) {
            ok = false;
        }
        bool followed = false;
        while (phase != 2) {
            if (phase == 1 && !followed) {
                // Runs once, on the thread that renders. QSize() is invalid (-1 by -1), so the
                // call passes no dimensions of the new area.
                r.setWindowSize(QSize());
                followed = true;
            }
            if (!r.render(white, 1)) {
                ok = false;
            }
            drawn++;
            QThread::msleep(10);
        }
        av_frame_free(&white);
    });
    QTRY_VERIFY_WITH_TIMEOUT(drawn > 20, 5000);
    /* Fill mode: the whole surface is the (white) picture. */
    Px c = pixel(m_dpy, win, 200, 120);
    QVERIFY2(c.r > 200 && c.g > 200 && c.b > 200, qPrintable(QString("%1,%2,%3").arg(c.r).arg(c.g).arg(c.b)));
    c = pixel(m_dpy, win, 398, 238);
    QVERIFY2(c.r > 200 && c.g > 200 && c.b > 200, "bottom right corner");

    /* The cell grows: once told, the renderer covers the new area. */
    top.resize(620, 460);
    cell->setGeometry(10, 10, 600, 440);
    QTest::qWait(100);
    // Read before phase changes: with before at 35 the wait ends at 56 frames, which leaves the
    // thread many passes to see phase 1 and redraw.
    int before = drawn;
    phase = 1;
    QTRY_VERIFY_WITH_TIMEOUT(drawn > before + 20, 5000);
    // Outside the old 400x240 area, so only a picture that grew with the cell can be white here.
    c = pixel(m_dpy, win, 590, 430);
    QVERIFY2(c.r > 200 && c.g > 200 && c.b > 200,
             qPrintable(QString("grown corner %1,%2,%3").arg(c.r).arg(c.g).arg(c.b)));
    phase = 2;
    video.join();
    QVERIFY(ok);
}

QTEST_MAIN(TestRenderQt)
#include "tst_render_qt.moc"
