/*
 * Gives tests a view of a player from outside its own code: what the X server holds for its
 * window, what the sound server plays for this process, and how many threads it runs. The X
 * helpers share one display connection and one cached answer about the Composite extension.
 * makeShownWindow redirects a window so that grabNative can later read its own storage, and the
 * grab then goes to barsMatching. For sound, ownSinkInputs finds the stream's number,
 * captureOwnSound records it as mono 16-bit samples at 48 kHz, and analyseTone relies on exactly
 * that format.
 */
#include "player_test_util.h"

#include <dirent.h>
#include <math.h>

#include <algorithm>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

// Order matters: entry i is compared with the i-th seventh of the picture, counted from the left.
const QRgb kBarColours[7] = {
    qRgb(191, 191, 191), qRgb(191, 191, 0), qRgb(0, 191, 191), qRgb(0, 191, 0),
    qRgb(191, 0, 191),   qRgb(191, 0, 0),   qRgb(0, 0, 191),
};

// Allowed difference per channel: 191 accepts 143 to 239 and 0 accepts up to 48, so the two levels
// cannot be mistaken for each other.
static const int kColourTolerance = 48;
/* The start of a sound monitor that is not yet what the stream plays. */
static const int kMonitorSettleMs = 250;

// The condition is tested before the clock, so one that already holds returns without running any
// events, and it gets a last test once the time is up.
bool waitEvents(const std::function<bool()> &pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) {
            return pred();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

// Polls like waitEvents but leaves this thread's Qt events unprocessed, so only work done
// elsewhere can make the condition true.
bool waitNoEvents(const std::function<bool()> &pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) {
            return pred();
        }
        QThread::msleep(10);
    }
    return true;
}

/* Test processes share one X server and their windows may overlap; without
 * a compositor an obscured window has no contents of its own to read. Each
 * test window is therefore redirected to off-screen storage (the server
 * still shows it), and grabs read that storage. */
static Display *xDisplay()
{
    // Opened once and kept for the whole process; a failed open stays null, which haveComposite
    // reports as no Composite.
    static Display *d = XOpenDisplay(nullptr);
    return d;
}

static bool haveComposite()
{
    static int ok = -1;
    if (ok < 0) {
        int ev, err, major = 0, minor = 4;
        // Naming a window's pixmap, which grabNative depends on, came with Composite 0.2.
        ok = xDisplay() && XCompositeQueryExtension(xDisplay(), &ev, &err) &&
             XCompositeQueryVersion(xDisplay(), &major, &minor) &&
             (major > 0 || minor >= 2);
    }
    return ok;
}

// The caller owns the returned window; null means it was not exposed within 5 s.
QWindow *makeShownWindow(int x, int y, int w, int h)
{
    QWindow *win = new QWindow();
    win->setFlags(Qt::Window | Qt::FramelessWindowHint);
    win->setGeometry(x, y, w, h);
    win->create();
    if (haveComposite()) {
        XCompositeRedirectWindow(xDisplay(), (Window)win->winId(), CompositeRedirectAutomatic);
        // This connection is not Qt's, and the server keeps no order between the two. The sync
        // makes sure the redirection is in force before show() maps the window.
        XSync(xDisplay(), False);
    }
    win->show();
    if (!waitEvents([&] { return win->isExposed(); }, 5000)) {
        delete win;
        return nullptr;
    }
    /* Let the window manager finish placing it before SDL wraps it. */
    waitEvents([] { return false; }, 100);
    return win;
}

bool resizeOnServer(QWindow *window, int w, int h)
{
    window->resize(w, h);
    Display *d = xDisplay();
    if (!d) {
        return waitEvents([&] { return window->width() == w && window->height() == h; }, 5000);
    }
    // Asks the server for the size, since Qt's own width and height do not prove that the server
    // has applied it.
    return waitEvents([&] {
        XWindowAttributes attr;
        return XGetWindowAttributes(d, (Window)window->winId(), &attr) && attr.width == w &&
               attr.height == h;
    }, 5000);
}

QImage grabNative(QWindow *window)
{
    Display *d = xDisplay();
    Window wid = (Window)window->winId();
    XWindowAttributes attr;
    if (!haveComposite() || !XGetWindowAttributes(d, wid, &attr)) {
        QScreen *screen = QGuiApplication::primaryScreen();
        return screen ? screen->grabWindow(window->winId()).toImage().convertToFormat(
                            QImage::Format_RGB32)
                      : QImage();
    }
    // The name stands for the storage of this moment; a resize gives the window new storage, so
    // every grab names it afresh and frees it afterwards.
    Pixmap pm = XCompositeNameWindowPixmap(d, wid);
    XImage *xi = XGetImage(d, pm, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
    QImage img;
    if (xi && xi->bits_per_pixel == 32) {
        // The inner QImage only borrows xi's pixels, which XDestroyImage frees below, hence the
        // deep copy. Other pixel sizes leave the image null, which barsMatching counts as 0 bars.
        img = QImage((const uchar *)xi->data, xi->width, xi->height, xi->bytes_per_line,
                     QImage::Format_RGB32).copy();
    }
    if (xi) {
        XDestroyImage(xi);
    }
    XFreePixmap(d, pm);
    return img;
}

static bool near(QRgb a, QRgb b)
{
    return abs(qRed(a) - qRed(b)) <= kColourTolerance &&
           abs(qGreen(a) - qGreen(b)) <= kColourTolerance &&
           abs(qBlue(a) - qBlue(b)) <= kColourTolerance;
}

int barsMatching(const QImage &img)
{
    if (img.isNull()) {
        return 0;
    }
    int y = img.height() * 3 / 10;
    int n = 0;
    for (int i = 0; i < 7; i++) {
        // The middle of bar i: at a width of 640 the samples fall at x = 45, 137 and so on up to
        // 594.
        int x = (2 * i + 1) * img.width() / 14;
        n += near(img.pixel(x, y), kBarColours[i]) ? 1 : 0;
    }
    return n;
}

int barsMatchingRgb24(const uint8_t *data, int linesize, int w, int h)
{
    int y = h * 3 / 10;
    int n = 0;
    for (int i = 0; i < 7; i++) {
        int x = (2 * i + 1) * w / 14;
        // Rows are linesize bytes apart, which may be more than 3 * w when they are padded.
        const uint8_t *p = data + (size_t)y * linesize + (size_t)x * 3;
        n += near(qRgb(p[0], p[1], p[2]), kBarColours[i]) ? 1 : 0;
    }
    return n;
}

static QString run(const QString &prog, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // ownSinkInputs looks for English text, which another locale could translate.
    env.insert("LC_ALL", "C");
    p.setProcessEnvironment(env);
    p.start(prog, args);
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return QString();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QList<int> ownSinkInputs()
{
    QString out = run("pactl", {"list", "sink-inputs"});
    QString pidProp = QString("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
    QList<int> inputs;
    int current = -1;
    for (const QString &line : out.split('\n')) {
        QString l = line.trimmed();
        if (l.startsWith("Sink Input #")) {
            // The number follows the 12 characters of the heading, so "Sink Input #57" gives 57.
            // It is kept until the process id line further down the same entry decides whether the
            // stream is ours.
            current = l.mid(12).toInt();
        } else if (l == pidProp && current >= 0) {
            inputs << current;
        }
    }
    return inputs;
}

int ownSinkInput()
{
    const QList<int> inputs = ownSinkInputs();
    return inputs.isEmpty() ? -1 : inputs.first();
}

QByteArray captureOwnSound(int sinkInput, int ms)
{
    QProcess p;
    p.start("parec", {QString("--monitor-stream=%1").arg(sinkInput), "--raw",
                      "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=20"});
    if (!p.waitForStarted(3000)) {
        return QByteArray();
    }
    /* ms of samples, not of wall time: a sound server held up for a moment
     * (a busy machine) sends nothing meanwhile, then goes on. The first
     * kMonitorSettleMs of a new monitor are left out: a loaded server hands
     * a monitor that has just started a piece of the stream's earlier sound
     * (40 ms of full tone 140 ms in, half a second after the stream went
     * silent), which the stream does not play now. */
    const int settle = 2 * 48 * kMonitorSettleMs;
    // Two bytes a sample and 48 samples a millisecond: 1000 ms is 96000 bytes, after 24000 bytes
    // of settling.
    const int want = 2 * 48 * ms;
    QByteArray data;
    QElapsedTimer t;
    t.start();
    // The time limit ends the wait when too little sound comes, so the result may be shorter than
    // asked for, or empty.
    while (data.size() < settle + want && t.elapsed() < kMonitorSettleMs + ms + 5000) {
        p.waitForReadyRead(50);
        data += p.readAllStandardOutput();
    }
    data.remove(0, std::min<int>(data.size(), settle));
    data.truncate(std::min<int>(data.size(), want));
    p.terminate();
    p.waitForFinished(2000);
    return data;
}

/* Amplitude of the component at hz in n samples (Goertzel). */
static double amplitudeAt(const int16_t *s, int n, double hz)
{
    double w = 2 * M_PI * hz / 48000.0, c = 2 * cos(w), a = 0, b = 0;
    for (int i = 0; i < n; i++) {
        double t = s[i] + c * a - b;
        b = a;
        a = t;
    }
    // Scaled so that a sine of amplitude 1000 at hz, with whole cycles in the block, gives about
    // 1000.
    return 2 * sqrt(a * a + b * b - c * a * b) / n;
}

void analyseTone(const QByteArray &pcm, double hz, double *rms, double *share)
{
    const int16_t *s = reinterpret_cast<const int16_t *>(pcm.constData());
    // 100 ms, which holds whole cycles of any tone that is a multiple of 10 Hz.
    const int block = 4800;
    int n = pcm.size() / 2;
    double sum = 0;
    for (int i = 0; i < n; i++) {
        sum += (double)s[i] * s[i];
    }
    *rms = n ? sqrt(sum / n) : 0;
    double shares = 0;
    int blocks = 0;
    // A last piece shorter than a block counts towards rms but not towards share.
    for (int off = 0; off + block <= n; off += block, blocks++) {
        double bs = 0;
        for (int i = off; i < off + block; i++) {
            bs += (double)s[i] * s[i];
        }
        // The amplitude a pure sine of this block's energy would have, so a clean tone at hz
        // scores about 1. Blocks at 100 or below score 0 yet still count: 3 silent blocks among 10
        // bring a clean tone down to 0.7.
        double peak = sqrt(bs / block) * M_SQRT2;
        shares += peak > 100 ? std::min(1.0, amplitudeAt(s + off, block, hz) / peak) : 0;
    }
    *share = blocks ? shares / blocks : 0;
}

int threadCount()
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d) {
        return -1;
    }
    while (struct dirent *e = readdir(d)) {
        // Each thread has one entry here; "." and ".." are not threads.
        if (e->d_name[0] != '.') {
            n++;
        }
    }
    closedir(d);
    return n;
}

int freeUdpPort()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, which lets the kernel choose a free one; getsockname then reads it back. A
    // failure of either call returns 0.
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    int port = 0;
    if (bind(s, (struct sockaddr *)&a, sizeof(a)) == 0 &&
        getsockname(s, (struct sockaddr *)&a, &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}
