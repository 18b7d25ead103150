/* Renderer tests: synthetic pictures drawn into real X windows and read
 * back from the server. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <X11/Xatom.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "video_render_sdl.h"
#include "x11_window.h"

namespace {

// Colour expected in the strips beside or above and below a picture that doesn't fill its window.
const Rgb kBlack = {0, 0, 0};
// Painted over a window before drawing, so leftovers show. It is 255 away in some channel from
// black and from each bar colour, far beyond kTolerance, and cannot pass for either.
const Rgb kMagenta = {255, 0, 255};
// The order matters: expect_bars_in takes entry i as the i-th bar from the left, and expects entry
// 0 in the top left corner and entry 3 in the bottom right.
const Rgb kBars[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

struct Yuv {
    uint8_t y, u, v;
};

/* Limited-range BT.601, as a decoder would hand a standard-definition picture. */
Yuv to_yuv(Rgb c)
{
    // Red (255, 0, 0) gives y = 16 + 65.481 = 81.48, stored as 81, with u = 90 and v = 240. White
    // gives 235, 128, 128.
    double y = 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0;
    double u = 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0;
    double v = 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0;
    // The casts truncate, so adding 0.5 rounds to nearest. That works because no result is
    // negative: luma spans 16 to 235 and chroma 16 to 240.
    return {(uint8_t)(y + 0.5), (uint8_t)(u + 0.5), (uint8_t)(v + 0.5)};
}

struct FrameDeleter {
    // av_frame_free wants the address of a pointer and nulls it. Here that is the by-value
    // parameter, so the unique_ptr's own copy is left alone.
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

/* A w x h YUV420P picture of vertical bars, one colour each, left to right.
 * The buffer is allocated with padding so the line sizes exceed the width. */
FramePtr make_bars(int w, int h, const std::vector<Rgb> &bars, int format = AV_PIX_FMT_YUV420P)
{
    FramePtr f(av_frame_alloc());
    f->width = w;
    f->height = h;
    f->format = format;
    // On failure the null pointer reaches the caller, and the unique_ptr frees the bare frame on
    // the way out.
    if (av_frame_get_buffer(f.get(), 64) < 0) {
        return nullptr;
    }
    const int n = (int)bars.size();
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // Rows are found by linesize, not by w, because of the padding. x * n / w picks the
            // bar: with w = 320 and 4 bars, x = 79 gives 0, x = 80 gives 1 and x = 319 gives 3, so
            // the index stays below n.
            f->data[0][y * f->linesize[0] + x] = to_yuv(bars[x * n / w]).y;
        }
    }
    // Other formats get their luma plane filled and nothing more. The NV12 picture is there to be
    // refused, so its chroma content doesn't matter.
    if (format == AV_PIX_FMT_YUV420P) {
        // Chroma planes are half size rounded up: 641x361 has 321x181 chroma samples, and the last
        // column and row cover a single luma column and row.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        for (int y = 0; y < ch; y++) {
            for (int x = 0; x < cw; x++) {
                // The chroma sample takes the colour of the left luma column it covers. 2 * x
                // stays within the picture even for odd widths: at w = 641 the last x is 320,
                // giving column 640.
                Yuv c = to_yuv(bars[(2 * x) * n / w]);
                f->data[1][y * f->linesize[1] + x] = c.u;
                f->data[2][y * f->linesize[2] + x] = c.v;
            }
        }
    }
    return f;
}

FramePtr make_solid(int w, int h, Rgb c)
{
    return make_bars(w, h, {c});
}

int distance(Rgb a, Rgb b)
{
    // The largest difference in a single channel, not a sum, so kTolerance limits each channel
    // separately.
    return std::max({abs(a.r - b.r), abs(a.g - b.g), abs(a.b - b.b)});
}

/* Colours survive the YUV round trip and the scaler within this much, with
 * either of the usual conversion matrices. */
const int kTolerance = 72;

::testing::AssertionResult looks_like(const TestWindow &w, int x, int y, Rgb want)
{
    Rgb got = w.pixel(x, y);
    if (distance(got, want) <= kTolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << got.r << ","
                                         << got.g << "," << got.b << ", want " << want.r << ","
                                         << want.g << "," << want.b;
}

/* The picture's four bars where rect says, and black in the rest. */
void expect_bars_in(const TestWindow &w, int ow, int oh, VideoRect rect)
{
    for (int i = 0; i < 4; i++) {
        // Centre of bar i, in eighths of the width: for a rect 800 wide at x = 0 these are 100,
        // 300, 500 and 700. Sampling mid-bar keeps clear of the blending where two colours meet.
        int x = rect.x + (2 * i + 1) * rect.w / 8;
        EXPECT_TRUE(looks_like(w, x, rect.y + rect.h / 2, kBars[i])) << "bar " << i;
        // A few pixels inside the top and bottom edges, so a picture that is too short or shifted
        // fails although its middle row looks right.
        EXPECT_TRUE(looks_like(w, x, rect.y + 3, kBars[i])) << "top of bar " << i;
        EXPECT_TRUE(looks_like(w, x, rect.y + rect.h - 4, kBars[i])) << "bottom of bar " << i;
    }
    // Strips of 3 pixels or less are not probed, as the sample at rect.y - 3 needs a row inside
    // the strip.
    if (rect.y > 3) {
        EXPECT_TRUE(looks_like(w, ow / 2, rect.y / 2, kBlack)) << "top bar";
        EXPECT_TRUE(looks_like(w, ow / 2, rect.y - 3, kBlack)) << "top bar edge";
        EXPECT_TRUE(looks_like(w, ow / 2, rect.y + rect.h + 2, kBlack)) << "bottom bar edge";
        EXPECT_TRUE(looks_like(w, ow / 2, oh - 2, kBlack)) << "bottom bar";
    }
    if (rect.x > 3) {
        EXPECT_TRUE(looks_like(w, rect.x / 2, oh / 2, kBlack)) << "left bar";
        EXPECT_TRUE(looks_like(w, rect.x - 3, oh / 2, kBlack)) << "left bar edge";
        EXPECT_TRUE(looks_like(w, rect.x + rect.w + 2, oh / 2, kBlack)) << "right bar edge";
        EXPECT_TRUE(looks_like(w, ow - 2, oh / 2, kBlack)) << "right bar";
    }
    // With no strips on the left or top, the first and last bar must reach into the window's
    // corners.
    if (rect.x == 0 && rect.y == 0) {
        EXPECT_TRUE(looks_like(w, 1, 1, kBars[0])) << "top left corner";
        EXPECT_TRUE(looks_like(w, ow - 2, oh - 2, kBars[3])) << "bottom right corner";
    }
}

const std::vector<Rgb> kBarList(kBars, kBars + 4);

void sleep_ms(int ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

std::string net_wm_name(uint64_t win)
{
    Display *d = test_display();
    Atom name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    std::string out = "<none>";
    // The length limit counts 32-bit units, so up to 4096 bytes are read. A missing property also
    // returns Success, hence the check of the type.
    if (XGetWindowProperty(d, (Window)win, name, 0, 1024, False, utf8, &type, &format, &n,
                           &after, &data) == Success && type == utf8) {
        out.assign((const char *)data, n);
    }
    // Xlib allocates the buffer and the caller frees it, even when the type was not the wanted
    // one.
    if (data) {
        XFree(data);
    }
    return out;
}

} // namespace

/* ---- destination rectangle ---- */

struct RectCase {
    int vw, vh, ow, oh, mode;
    VideoRect want;
};

class DestRect : public ::testing::TestWithParam<RectCase> {};

TEST_P(DestRect, MatchesTheLayoutRule)
{
    const RectCase &c = GetParam();
    VideoRect r = video_render_dest_rect(c.vw, c.vh, c.ow, c.oh, c.mode);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
}

// Builds names such as 1920x1080_in_800x600_mode0. Names must be unique within a suite, so two
// cases may not agree in all five of these numbers.
template <typename Case> std::string case_name(const ::testing::TestParamInfo<Case> &info)
{
    const Case &c = info.param;
    return std::to_string(c.vw) + "x" + std::to_string(c.vh) + "_in_" + std::to_string(c.ow) + "x" +
           std::to_string(c.oh) + "_mode" + std::to_string(c.mode);
}

// The first case worked through: the width limits, so the height is 800 * 1080 / 1920 = 450 and
// the rest is split, (600 - 450) / 2 = 75. In the second the height limits: 500 * 640 / 480 = 666,
// leaving 167 at the left.
INSTANTIATE_TEST_SUITE_P(Render, DestRect, ::testing::Values(
    RectCase{1920, 1080, 800, 600, 0, {0, 75, 800, 450}},
    RectCase{640, 480, 1000, 500, 0, {167, 0, 666, 500}},   /* 666.67 truncated */
    RectCase{704, 576, 1280, 720, 0, {200, 0, 880, 720}},
    RectCase{640, 480, 1000, 500, 1, {0, 0, 1000, 500}},
    RectCase{640, 480, 1000, 500, 7, {0, 0, 1000, 500}},    /* any non-zero mode fills */
    RectCase{641, 361, 320, 320, 0, {0, 70, 320, 180}},
    RectCase{320, 240, 320, 240, 0, {0, 0, 320, 240}},
    RectCase{0, 0, 400, 300, 0, {0, 0, 400, 300}},          /* no picture size: whole output */
    RectCase{320, 240, 0, 0, 0, {0, 0, 0, 0}}), case_name<RectCase>);

/* Pixels that are not square: the picture keeps the shape it is meant to
 * have. */
struct SarCase {
    int vw, vh, sn, sd, ow, oh, mode;
    VideoRect want;
};

class SarRect : public ::testing::TestWithParam<SarCase> {};

TEST_P(SarRect, GivesThePictureItsShape)
{
    const SarCase &c = GetParam();
    VideoRect r = video_render_dest_rect_sar(c.vw, c.vh, c.sn, c.sd, c.ow, c.oh, c.mode);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
}

// 1440 pixels of 4:3 shape count as 1920, hence 800x450; 720 of 16:15 count as 768, hence 800x600
// in a 1000 wide output. case_name is not used here: it leaves out the pixel shape, so the first
// and fourth case would get the same name.
INSTANTIATE_TEST_SUITE_P(Render, SarRect, ::testing::Values(
    SarCase{1440, 1080, 4, 3, 800, 600, 0, {0, 75, 800, 450}},    /* 16:9 */
    SarCase{720, 576, 16, 15, 1000, 600, 0, {100, 0, 800, 600}},  /* 4:3 PAL */
    SarCase{720, 576, 64, 45, 1024, 768, 0, {0, 96, 1024, 576}},  /* 16:9 PAL */
    SarCase{1440, 1080, 0, 1, 800, 600, 0, {0, 0, 800, 600}},     /* unknown: square */
    SarCase{1440, 1080, 4, 3, 800, 600, 1, {0, 0, 800, 600}}));   /* fill ignores it */

/* ---- drawing into a window ---- */

struct DrawCase {
    int vw, vh, ow, oh, mode;
    VideoRect want;
};

class Draw : public ::testing::TestWithParam<DrawCase> {};

TEST_P(Draw, PictureLandsWhereTheModeSays)
{
    const DrawCase &c = GetParam();
    TestWindow win(0, 0, c.ow, c.oh);
    // A strip the renderer fails to clear stays magenta and fails the check for black.
    win.paint(kMagenta);
    CSDLVideoRender r;
    ASSERT_TRUE(r.init(win.id(), c.vw, c.vh, VIDEO_FMT_YUV420P));
    FramePtr f = make_bars(c.vw, c.vh, kBarList);
    ASSERT_TRUE(r.render(f.get(), c.mode));
    expect_bars_in(win, c.ow, c.oh, c.want);
    EXPECT_EQ(test_x_errors(), 0);
}

// Apart from the filled 1920x1080 case, these repeat sizes and rectangles from DestRect, so the
// computed layout and the pixels on screen are held to the same numbers.
INSTANTIATE_TEST_SUITE_P(Render, Draw, ::testing::Values(
    DrawCase{1920, 1080, 800, 600, 0, {0, 75, 800, 450}},
    DrawCase{640, 480, 1000, 500, 0, {167, 0, 666, 500}},
    DrawCase{704, 576, 1280, 720, 0, {200, 0, 880, 720}},
    DrawCase{640, 480, 1000, 500, 1, {0, 0, 1000, 500}},
    DrawCase{1920, 1080, 800, 600, 1, {0, 0, 800, 600}},
    DrawCase{641, 361, 320, 320, 0, {0, 70, 320, 180}}),    /* odd size: chroma rounding */
    case_name<DrawCase>);

TEST(Render, UsesSoftwareDriverWhereGlIsOnlyARasteriser)
{
    /* Under Xvfb any GL is a CPU rasteriser (or absent). */
    TestWindow win(0, 0, 320, 240);
    CSDLVideoRender r;
    ASSERT_TRUE(r.init(win.id(), 320, 240, VIDEO_FMT_YUV420P));
    EXPECT_STREQ(r.driverName(), "software");
}

TEST(Render, DriverSettledAheadStillGivesTheCheapDriverAndDraws)
{
    /* The player settles the driver on a window of its own while it waits
     * for its first picture; the cell's renderer made afterwards must get
     * the same cheap driver and draw into the cell's window. */
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    CSDLVideoRender::prepareDriver();
    // The second call checks that settling the driver again does no harm to what follows.
    CSDLVideoRender::prepareDriver();

    TestWindow win(0, 0, 320, 240);
    win.paint(kMagenta);
    CSDLVideoRender r;
    ASSERT_TRUE(r.init(win.id(), 320, 240, VIDEO_FMT_YUV420P));
    EXPECT_STREQ(r.driverName(), "software");
    FramePtr f = make_bars(320, 240, kBarList);
    ASSERT_TRUE(r.render(f.get(), 0));
    expect_bars_in(win, 320, 240, {0, 0, 320, 240});
    EXPECT_EQ(test_x_errors(), 0);
}

TEST(Render, FollowsWindowSizeChange)
{
    TestWindow win(0, 0, 400, 300);
    CSDLVideoRender r;
    ASSERT_TRUE(r.init(win.id(), 320, 180, VIDEO_FMT_YUV420P));
    FramePtr f = make_bars(320, 180, kBarList);
    ASSERT_TRUE(r.render(f.get(), 0));
    // 400 * 180 / 320 = 225 high, and (300 - 225) / 2 = 37 after truncation.
    expect_bars_in(win, 400, 300, {0, 37, 400, 225});

    /* Taller than before: the lower part lies outside the old output. */
    win.resize(300, 400);
    // Wipes the earlier picture, so the checks below can't be met by pixels from before the
    // resize.
    win.paint(kMagenta);
    r.setWindowSize(QSize(300, 400));
    ASSERT_TRUE(r.render(f.get(), 0));
    EXPECT_TRUE(win.mapped()) << "re-creation must not hide the cell's window";
    // 300 * 180 / 320 = 168.75, truncated to 168, and (400 - 168) / 2 = 116.
    expect_bars_in(win, 300, 400, {0, 116, 300, 168});

    win.resize(500, 200);
    win.paint(kMagenta);
    // A default QSize is invalid and carries no size, yet the next picture must fill the real
    // 500x200 window.
    r.setWindowSize(QSize());
    ASSERT_TRUE(r.render(f.get(), 1));
    expect_bars_in(win, 500, 200, {0, 0, 500, 200});
    EXPECT_EQ(test_x_errors(), 0);
}

TEST(Render, PictureSizeChangeRecreatesTexture)
{
    TestWindow win(0, 0, 400, 300);
    CSDLVideoRender r;
    ASSERT_TRUE(r.init(win.id(), 320, 180, VIDEO_FMT_YUV420P));
    FramePtr wide = make_bars(320, 180, kBarList);
    ASSERT_TRUE(r.render(wide.get(), 0));
    expect_bars_in(win, 400, 300, {0, 37, 400, 225});

    win.paint(kMagenta);
    FramePtr tall = make_bars(180, 320, kBarList);
    ASSERT_TRUE(r.render(tall.get(), 0));
    // The height limits now: 300 * 180 / 320 = 168 wide, with (400 - 168) / 2 = 116 at each side.
    expect_bars_in(win, 400, 300, {116, 0, 168, 300});

    // No repaint before this draw: the tall picture covered the full height around x = 200, where
    // the top and bottom strips are probed, so they come out black only if the old picture is
    // cleared.
    ASSERT_TRUE(r.render(wide.get(), 0));
    expect_bars_in(win, 400, 300, {0, 37, 400, 225});
}

TEST(Render, RefusesWhatItCannotDraw)
{
    TestWindow win(0, 0, 200, 100);
    CSDLVideoRender idle;
    FramePtr f = make_bars(64, 32, kBarList);
    EXPECT_FALSE(idle.render(f.get(), 0)) << "not initialised";

    CSDLVideoRender r;
    ASSERT_TRUE(r.init(win.id(), 64, 32, VIDEO_FMT_YUV420P));
    EXPECT_FALSE(r.render(nullptr, 0));
    /* Two planes only: uploading it as three would read past the buffer. */
    FramePtr nv12 = make_bars(64, 32, kBarList, AV_PIX_FMT_NV12);
    EXPECT_FALSE(r.render(nv12.get(), 0));
    // A good picture is still drawn after the two refusals, so a refusal must not spoil the
    // renderer.
    EXPECT_TRUE(r.render(f.get(), 0));

    r.unInit();
    EXPECT_FALSE(r.isInited());
    EXPECT_FALSE(r.render(f.get(), 0));

    CSDLVideoRender none;
    EXPECT_FALSE(none.init(0, 64, 32, VIDEO_FMT_YUV420P)) << "no window handle";
    // A failed init must leave the renderer refusing pictures, just like one that was never
    // initialised.
    EXPECT_FALSE(none.render(f.get(), 0));
    EXPECT_EQ(test_x_errors(), 0);
}

TEST(Render, LeavesAHiddenWindowHidden)
{
    /* A spare cell keeps playing while its window is unmapped. */
    TestWindow win(0, 0, 200, 100, false);
    CSDLVideoRender r;
    ASSERT_TRUE(r.init(win.id(), 64, 32, VIDEO_FMT_YUV420P)) << SDL_GetError();
    FramePtr f = make_bars(64, 32, kBarList);
    EXPECT_TRUE(r.render(f.get(), 0));
    // A size change is included because it makes the SDL objects afresh, another moment at which
    // the window could get mapped.
    r.setWindowSize(QSize(200, 100));
    EXPECT_TRUE(r.render(f.get(), 0));
    XSync(test_display(), False);
    EXPECT_FALSE(win.mapped());
    EXPECT_EQ(test_x_errors(), 0);
}

/* Shared-memory images of this process still attached, and open files. */
int own_shm_segments()
{
    // Returns -1 if the table cannot be read, which fails the caller's check for at least one
    // segment.
    FILE *f = fopen("/proc/sysvipc/shm", "r");
    if (!f) {
        return -1;
    }
    char line[512];
    int n = 0;
    const long me = (long)getpid();
    fgets(line, sizeof(line), f);   /* header */
    while (fgets(line, sizeof(line), f)) {
        long key, id, perms, size, cpid, lpid, nattch;
        // A row counts if this process created the segment and something is still attached to it;
        // a row that does not parse into seven numbers is skipped.
        if (sscanf(line, "%ld %ld %lo %ld %ld %ld %ld", &key, &id, &perms, &size, &cpid, &lpid,
                   &nattch) == 7 && cpid == me && nattch > 0) {
            n++;
        }
    }
    fclose(f);
    return n;
}

// The count includes the "." and ".." entries and the descriptor opendir itself uses, so it is
// good for comparing two calls and not as an absolute number.
int open_files()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) {
            n++;
        }
        closedir(d);
    }
    return n;
}

TEST(Render, RecreationLeavesNothingBehind)
{
    /* Every window size change makes SDL objects afresh; a wall resized for
     * hours must not pile up images or descriptors. */
    TestWindow win(0, 0, 320, 180);
    CSDLVideoRender r;
    ASSERT_TRUE(r.init(win.id(), 160, 90, VIDEO_FMT_YUV420P));
    FramePtr f = make_bars(160, 90, kBarList);
    ASSERT_TRUE(r.render(f.get(), 0));
    // The baseline is taken after the first picture, when the objects needed for drawing exist;
    // taken earlier, they would look like a leak.
    const int shm = own_shm_segments(), fds = open_files();
    /* The cheap path draws through a shared-memory X image. */
    ASSERT_GE(shm, 1);
    for (int i = 0; i < 200; i++) {
        // Width and height cycle with periods 7 and 5, so each pass differs in size from the one
        // before.
        win.resize(320 + i % 7, 180 + i % 5);
        r.setWindowSize(QSize());
        ASSERT_TRUE(r.render(f.get(), 0));
    }
    // Exact equality: a single segment left behind per pass would add 200.
    EXPECT_EQ(own_shm_segments(), shm);
    EXPECT_EQ(open_files(), fds);
    r.unInit();
    // shm is at least 1 here, so this asks that unInit gives back at least one segment.
    EXPECT_LT(own_shm_segments(), std::max(shm, 1));
    EXPECT_EQ(test_x_errors(), 0);
}

TEST(Render, SetsWindowTitle)
{
    TestWindow win(0, 0, 200, 100);
    CSDLVideoRender r;
    r.setWindowTitle("before init");   /* no SDL window yet: nothing happens */
    ASSERT_TRUE(r.init(win.id(), 64, 32, VIDEO_FMT_YUV420P));
    /* SDL talks to the server on a connection of its own: wait for it. */
    auto title_becomes = [&](const std::string &want) {
        // Polls for about a second at most, then returns whatever title is there, so a failure
        // message shows the actual one.
        for (int i = 0; i < 200 && net_wm_name(win.id()) != want; i++) {
            sleep_ms(5);
        }
        return net_wm_name(win.id());
    };
    r.setWindowTitle("cell 3");
    EXPECT_EQ(title_becomes("cell 3"), "cell 3");
    r.setWindowTitle(nullptr);
    EXPECT_EQ(title_becomes(""), "");
}

/* Sixteen cells, each with its own thread and renderer, drawing at once while
 * pictures and window sizes change (so SDL objects are made and destroyed
 * concurrently with drawing elsewhere). Each window must end up with its own
 * colour. */
TEST(Render, SixteenWindowsSixteenThreads)
{
    const int kCells = 16, kW = 240, kH = 135;
    std::vector<Rgb> colours;
    for (int r = 0; r <= 255 && (int)colours.size() < kCells; r += 255) {
        // The steps 0, 128, 256 are clipped to 0, 128, 255. With two values of red that makes 18
        // colours; magenta itself is skipped and the loops stop at 16. Any two of them differ by
        // at least 127 in some channel, above kTolerance, so a window showing a neighbour's colour
        // fails.
        for (int g = 0; g <= 256 && (int)colours.size() < kCells; g += 128) {
            for (int b = 0; b <= 256 && (int)colours.size() < kCells; b += 128) {
                Rgb c = {r, std::min(g, 255), std::min(b, 255)};
                if (distance(c, kMagenta) > 100) {
                    colours.push_back(c);
                }
            }
        }
    }
    ASSERT_EQ((int)colours.size(), kCells);

    std::vector<std::unique_ptr<TestWindow>> wins;
    for (int i = 0; i < kCells; i++) {
        // A 4 by 4 grid with 480x270 steps for 240x135 windows, so none covers another when pixels
        // are read back. Cell 5 sits at (480, 270).
        wins.emplace_back(new TestWindow((i % 4) * 480, (i / 4) * 270, kW, kH));
        wins.back()->paint(kMagenta);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, drawn{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCells; i++) {
        // i is captured by value because the loop goes on changing it. The rest is by reference,
        // so the threads must be joined before these locals go.
        threads.emplace_back([&, i]() {
            FramePtr small = make_solid(kW, kH, colours[i]);
            FramePtr big = make_solid(kW * 2 + 2, kH * 2, colours[i]);
            CSDLVideoRender r;
            if (!r.init(wins[i]->id(), kW, kH, VIDEO_FMT_YUV420P)) {
                // The thread ends here with its window still magenta, so the colour checks at the
                // end fail for this cell too.
                failures++;
                return;
            }
            for (int n = 0; !stop; n++) {
                // 40 draws of the 240x135 picture, then 40 of the 482x270 one, so the picture size
                // changes throughout the run.
                AVFrame *f = (n / 40) % 2 ? big.get() : small.get();
                // First at n = 54, during the big picture, then at n = 109, during the small one:
                // 55 is out of step with the 40-draw runs, so re-creation meets both sizes.
                if (n % 55 == 54) {
                    r.setWindowSize(QSize(kW, kH));
                }
                // Mode 1 fills the window whatever the picture's size, so a solid picture colours
                // it right up to the corner probed below.
                if (!r.render(f, 1)) {
                    failures++;
                }
                drawn++;
                sleep_ms(4);
            }
            // One more draw after the stop, so each window ends on a picture of known size
            // wherever the loop was interrupted.
            if (!r.render(small.get(), 1)) {
                failures++;
            }
        });
    }
    sleep_ms(6000);
    stop = true;
    for (auto &t : threads) {
        // Joined before the counters and pixels are read, so nothing is still drawing by then.
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // More than 1600 draws in total, about 100 a cell. The 4 ms pause would allow up to 1500 each
    // in six seconds, which leaves room for a slow machine.
    EXPECT_GT(drawn.load(), kCells * 100);
    for (int i = 0; i < kCells; i++) {
        EXPECT_TRUE(looks_like(*wins[i], kW / 2, kH / 2, colours[i])) << "window " << i;
        EXPECT_TRUE(looks_like(*wins[i], 2, 2, colours[i])) << "window " << i;
    }
    EXPECT_EQ(test_x_errors(), 0);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests returns before the display is opened, so it works without an X server.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    test_display();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    // The result is kept so that SDL is shut down after the last test and before the process
    // returns it.
    int rc = RUN_ALL_TESTS();
    SDL_Quit();
    return rc;
}
