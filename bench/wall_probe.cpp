/* wall_probe: plays one SRT address on every cell of a real video wall
 * (WidgetManager with its VideoWidget cells) and prints, as one JSON object,
 * what each cell's player counted and how promptly the interface thread
 * answered while the wall started and while it played.
 *
 *   wall_probe --url ADDRESS --cells N [--seconds S] [--warmup S] [--size WxH]
 *              [--log FILE]
 *
 * Frame counts are taken twice: at the end of the warm-up and at the end, so
 * the steady figures leave out connecting and the first key frame. Once the
 * wall is shown it prints "CELL <index> <window id>" on stderr for each
 * cell's drawing surface, so a reader of the screen can find the pictures.
 * A cell count that is no fixed layout but a square (36) gets a grid of
 * its own. Each cell's connections are followed too: a cell whose first
 * connect was refused calls again later, and its first picture then says
 * nothing of the engine's start; "connects" and "fail_reason" tell those
 * apart. --log keeps the players' log (information and up) in FILE. The
 * wall_bench.py script drives it; it is no test. */
#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <SDL.h>

#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "avcodec_mutex.h"
#include "player_teardown.h"
#include "srt_player.h"

extern "C" {
#include "sys_log.h"
#include "sys_os.h"
}

namespace {

/* How long the players of the closed wall may take to end. */
const int kTeardownWaitMs = 10000;

struct Options {
    const char *url = nullptr;
    int cells = 4;
    double seconds = 30;
    double warmup = 5;
    int width = 1920;
    int height = 1080;
    const char *log = nullptr;
};

bool parseArgs(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; i++) {
        const bool more = i + 1 < argc;
        if (!strcmp(argv[i], "--url") && more) {
            o.url = argv[++i];
        } else if (!strcmp(argv[i], "--cells") && more) {
            o.cells = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--seconds") && more) {
            o.seconds = atof(argv[++i]);
        } else if (!strcmp(argv[i], "--warmup") && more) {
            o.warmup = atof(argv[++i]);
        } else if (!strcmp(argv[i], "--log") && more) {
            o.log = argv[++i];
        } else if (!strcmp(argv[i], "--size") && more) {
            if (sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2) {
                return false;
            }
        } else {
            return false;
        }
    }
    return o.url && o.cells > 0 && o.seconds > o.warmup && o.warmup >= 0;
}

/* Another thread posts a call to the interface thread every 50 ms and
 * measures how long it waits for it to run: the answer time a user's click
 * would see. Milliseconds, one sample per ping. The posted calls share the
 * state by reference count, so one still queued at exit stays harmless. */
class UiPinger
{
public:
    explicit UiPinger(QObject *target) : m_target(target), m_state(std::make_shared<State>())
    {
        m_thread = std::thread([this] { run(); });
    }
    ~UiPinger()
    {
        {
            std::lock_guard<std::mutex> lk(m_state->mutex);
            m_state->stop = true;
        }
        m_state->cv.notify_all();
        m_thread.join();
    }
    std::vector<double> takeSamples()
    {
        std::lock_guard<std::mutex> lk(m_state->mutex);
        std::vector<double> out;
        out.swap(m_state->samples);
        return out;
    }

private:
    struct State {
        std::mutex mutex;         /* guards everything below */
        std::condition_variable cv;
        bool stop = false;
        uint64_t answered = 0;    /* pings answered so far */
        std::vector<double> samples;
    };

    void run()
    {
        std::shared_ptr<State> st = m_state;
        std::unique_lock<std::mutex> lk(st->mutex);
        for (uint64_t sent = 1; !st->stop; sent++) {
            const auto t0 = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(
                m_target,
                [st] {
                    std::lock_guard<std::mutex> l(st->mutex);
                    st->answered++;
                    st->cv.notify_all();
                },
                Qt::QueuedConnection);
            st->cv.wait(lk, [&] { return st->answered >= sent || st->stop; });
            if (st->stop) {
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            st->samples.push_back(std::chrono::duration<double, std::milli>(now - t0).count());
            st->cv.wait_for(lk, std::chrono::milliseconds(50), [&] { return st->stop; });
        }
    }

    QObject *m_target;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

struct CellCounts {
    const CSrtPlayer *player = nullptr;   /* identity only: a reconnect makes a new one */
    PlayerStats stats = {};
};

CellCounts countsOf(VideoWidget *cell)
{
    CellCounts c;
    if (cell && cell->getPlayer()) {
        c.player = cell->getPlayer();
        c.stats = cell->getPlayer()->getStats();
    }
    return c;
}

/* A cell's connections as the interface thread saw them: every new player
 * is a connect (the first, or a call again after a refusal or a loss), and
 * the latest reason a player gave for failing. Polled on the interface
 * thread, which is where the cell replaces its player. */
struct CellConnects {
    const CSrtPlayer *player = nullptr;
    uint64_t received = 0;        /* the player's count at the last poll */
    QString reason;               /* its reason at the last poll */
    int connects = 0;
    uint32_t lastConnectMs = 0;   /* sys_os_get_ms() when the latest player appeared */
    QString failReason;           /* the latest reason any of them gave */
    uint32_t failMs = 0;          /* sys_os_get_ms() when a reason was first seen */
};

void followConnects(VideoWidget *cell, CellConnects &c)
{
    CSrtPlayer *p = cell ? cell->getPlayer() : nullptr;
    if (!p) {
        c.player = nullptr;
        return;
    }
    const QString why = p->getFailReason();
    const uint64_t received = p->getStats().framesReceived;
    /* A new player may come at the address of the one it replaced: one
     * that counts less or has no reason where the last had one is new. */
    if (p != c.player || received < c.received || (!c.reason.isEmpty() && why.isEmpty())) {
        c.connects++;
        c.lastConnectMs = sys_os_get_ms();
    }
    c.player = p;
    c.received = received;
    c.reason = why;
    if (!why.isEmpty()) {
        if (c.failReason.isEmpty()) {
            c.failMs = sys_os_get_ms();
        }
        c.failReason = why;
    }
}

/* Where the sound a cell's pictures wait for is, sampled through the
 * steady window: decoded and queued for the output (PlayerStats::
 * audioLagMs), and written to the output but not yet heard (audioHeldMs).
 * A picture is shown when its sound is heard, so the two make most of its
 * receive-to-present time when the sound arrives with the pictures.
 * Interface thread. */
struct CellSound {
    std::vector<double> queuedMs;
    std::vector<double> heldMs;
};

void sampleSound(VideoWidget *cell, CellSound &s)
{
    CSrtPlayer *p = cell ? cell->getPlayer() : nullptr;
    if (!p) {
        return;
    }
    const PlayerStats st = p->getStats();
    if (st.audioHeldMs < 0) {
        return;
    }
    s.queuedMs.push_back(st.audioLagMs);
    s.heldMs.push_back(st.audioHeldMs);
}

/* A reason for a JSON string: the few characters that would end or break
 * it are left out. */
QByteArray jsonText(const QString &s)
{
    QByteArray out;
    for (char ch : s.toUtf8()) {
        if (ch != '"' && ch != '\\' && (unsigned char)ch >= 0x20) {
            out += ch;
        }
    }
    return out;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(p * (double)(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void printCell(int index, VideoWidget *cell, CellCounts warm, const CellConnects &conn,
               const CellSound &sound, uint32_t startMs)
{
    CellCounts end = countsOf(cell);
    /* A cell that reconnected after the warm-up counts from its new player. */
    if (warm.player != end.player) {
        warm = CellCounts();
    }
    std::vector<LatencyMark> marks;
    if (end.player) {
        marks = cell->getPlayer()->getLatencyRecord();
    }
    std::vector<double> lat;
    for (const LatencyMark &m : marks) {
        lat.push_back((double)(uint32_t)(m.presentedMs - m.receivedMs));
    }
    /* The record keeps the oldest marks until it is full; within one run it
     * starts at the first picture. */
    double firstMs = marks.empty() ? -1 : (double)(uint32_t)(marks.front().presentedMs - startMs);
    /* The first picture's own way from the socket to the screen, apart
     * from connecting and waiting for the key frame. */
    double firstLatencyMs =
        marks.empty() ? -1 : (double)(uint32_t)(marks.front().presentedMs - marks.front().receivedMs);
    /* When the first picture's first unit came, and when the player that
     * showed it was made: a picture late for a refused first connect
     * shows as a late player, not as a late picture. */
    double firstReceivedMs =
        marks.empty() ? -1 : (double)(uint32_t)(marks.front().receivedMs - startMs);
    double lastConnectMs = conn.connects ? (double)(uint32_t)(conn.lastConnectMs - startMs) : -1;
    double failMs = conn.failReason.isEmpty() ? -1 : (double)(uint32_t)(conn.failMs - startMs);
    const PlayerStats &e = end.stats;
    const PlayerStats &w = warm.stats;
    printf("    {\"cell\": %d, \"player\": %s, \"received\": %llu, \"decoded\": %llu, "
           "\"drawn\": %llu, \"dropped\": %llu, \"repeated\": %llu, \"audio_frames\": %llu, "
           "\"audio_silence_bytes\": %llu, \"audio_reopened\": %llu, "
           "\"steady_received\": %llu, \"steady_decoded\": %llu, \"steady_drawn\": %llu, "
           "\"steady_late\": %llu, \"steady_dropped\": %llu, \"steady_units_dropped\": %llu, "
           "\"steady_audio_silence_bytes\": %llu, \"steady_audio_underruns\": %llu, "
           "\"latency_median_ms\": %.0f, \"latency_p95_ms\": %.0f, \"first_picture_ms\": %.0f, "
           "\"first_latency_ms\": %.0f, \"first_received_ms\": %.0f, \"connects\": %d, "
           "\"last_connect_ms\": %.0f, \"fail_reason\": \"%s\", \"fail_ms\": %.0f, "
           "\"audio_queued\": [%d, %d], \"video_queued\": [%d, %d], "
           "\"sound_queued_ms_median\": %.0f, \"sound_held_ms_median\": %.0f}",
           index, end.player ? "true" : "false", (unsigned long long)e.framesReceived,
           (unsigned long long)e.framesDecoded, (unsigned long long)e.framesDrawn,
           (unsigned long long)e.framesDropped, (unsigned long long)e.framesRepeated,
           (unsigned long long)e.audioFrames, (unsigned long long)e.audioSilenceBytes,
           (unsigned long long)e.audioReopened,
           (unsigned long long)(e.framesReceived - w.framesReceived),
           (unsigned long long)(e.framesDecoded - w.framesDecoded),
           (unsigned long long)(e.framesDrawn - w.framesDrawn),
           (unsigned long long)(e.framesLate - w.framesLate),
           (unsigned long long)(e.framesDropped - w.framesDropped),
           (unsigned long long)(e.unitsDropped - w.unitsDropped),
           (unsigned long long)(e.audioSilenceBytes - w.audioSilenceBytes),
           (unsigned long long)(e.audioUnderruns - w.audioUnderruns),
           percentile(lat, 0.5), percentile(lat, 0.95), firstMs, firstLatencyMs, firstReceivedMs,
           conn.connects, lastConnectMs, jsonText(conn.failReason).constData(), failMs, w.audioQueued,
           e.audioQueued, w.videoQueued, e.videoQueued, percentile(sound.queuedMs, 0.5),
           percentile(sound.heldMs, 0.5));
}

} // namespace

int main(int argc, char **argv)
{
    /* As the viewer does: the figures are meant to be the program's own. */
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QApplication app(argc, argv);
    avcodec_log_to_process_log();
    Options opt;
    if (!parseArgs(argc, argv, opt)) {
        fprintf(stderr, "usage: wall_probe --url ADDRESS --cells N [--seconds S] [--warmup S] "
                        "[--size WxH] [--log FILE]\n");
        return 2;
    }
    if (opt.log) {
        log_set_level(LOG_INFO);
        if (log_init(opt.log) != 0) {
            fprintf(stderr, "wall_probe: cannot write the log %s\n", opt.log);
            return 2;
        }
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "wall_probe: SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }

    WidgetManager wall;
    wall.setWindowTitle(QStringLiteral("wall_probe"));
    wall.setLayoutMode(opt.cells);
    const int side = (int)(sqrt((double)opt.cells) + 0.5);
    if (wall.getWidgetNums() != opt.cells && side * side == opt.cells) {
        QList<LayoutZone> zones;
        for (int row = 0; row < side; row++) {
            for (int col = 0; col < side; col++) {
                WidgetManager::addZone(zones, col, col, row, row);
            }
        }
        wall.setLayout(side, side, zones, true);
    }
    if (wall.getWidgetNums() != opt.cells) {
        fprintf(stderr, "wall_probe: no fixed layout of %d cells\n", opt.cells);
        return 2;
    }
    wall.resize(opt.width, opt.height);
    wall.show();
    QElapsedTimer waited;
    waited.start();
    while (!wall.windowHandle()->isExposed() && waited.elapsed() < 5000) {
        app.processEvents(QEventLoop::AllEvents, 50);
    }

    for (int i = 0; i < opt.cells; i++) {
        fprintf(stderr, "CELL %d %llu\n", i,
                (unsigned long long)wall.getWidget(i)->getVideoSurface()->winId());
    }
    fflush(stderr);

    const uint32_t startMs = sys_os_get_ms();
    for (int i = 0; i < opt.cells; i++) {
        wall.getWidget(i)->setMediaInfo(QString::fromUtf8(opt.url), QString(), QString());
    }

    std::vector<CellCounts> warm(opt.cells);
    std::vector<CellConnects> conns(opt.cells);
    for (int i = 0; i < opt.cells; i++) {
        followConnects(wall.getWidget(i), conns[i]);
    }
    QTimer connectPoll;
    QObject::connect(&connectPoll, &QTimer::timeout, &app, [&] {
        for (int i = 0; i < opt.cells; i++) {
            followConnects(wall.getWidget(i), conns[i]);
        }
    });
    connectPoll.start(20);
    std::vector<CellSound> sound(opt.cells);
    QTimer soundPoll;
    QObject::connect(&soundPoll, &QTimer::timeout, &app, [&] {
        for (int i = 0; i < opt.cells; i++) {
            sampleSound(wall.getWidget(i), sound[i]);
        }
    });
    std::vector<double> pings, startPings;
    UiPinger pinger(&wall);
    /* Both times precise: a coarse timer (the default from 2 s on) may
     * fire up to 5 % early, and the run then ended before the window the
     * benchmark reads the screen in. */
    QTimer::singleShot((int)(opt.warmup * 1000), Qt::PreciseTimer, &app, [&] {
        for (int i = 0; i < opt.cells; i++) {
            warm[i] = countsOf(wall.getWidget(i));
        }
        /* Answer times while connecting are not the steady figure, but
         * are one of their own: a cell shows its pictures once the
         * interface thread has taken its first notice of them. */
        startPings = pinger.takeSamples();
        soundPoll.start(100);
    });
    QTimer::singleShot((int)(opt.seconds * 1000), Qt::PreciseTimer, &app,
                       &QCoreApplication::quit);
    app.exec();
    pings = pinger.takeSamples();

    printf("{\n  \"cells\": %d, \"seconds\": %.1f, \"warmup\": %.1f,\n", opt.cells, opt.seconds,
           opt.warmup);
    printf("  \"ui_answer_ms\": {\"samples\": %zu, \"median\": %.1f, \"p99\": %.1f, \"max\": %.1f},\n",
           pings.size(), percentile(pings, 0.5), percentile(pings, 0.99),
           pings.empty() ? -1.0 : *std::max_element(pings.begin(), pings.end()));
    printf("  \"ui_answer_start_ms\": {\"samples\": %zu, \"max\": %.1f},\n", startPings.size(),
           startPings.empty() ? -1.0 : *std::max_element(startPings.begin(), startPings.end()));
    printf("  \"cell_stats\": [\n");
    for (int i = 0; i < opt.cells; i++) {
        followConnects(wall.getWidget(i), conns[i]);
        printCell(i, wall.getWidget(i), warm[i], conns[i], sound[i], startMs);
        printf(i + 1 < opt.cells ? ",\n" : "\n");
    }
    printf("  ]\n}\n");
    fflush(stdout);

    /* The cells hand their players to teardown threads; those use the
     * process's sound and SDL state, which end with main. */
    wall.closeAll();
    if (!CPlayerTeardown::waitAll(kTeardownWaitMs)) {
        fprintf(stderr, "wall_probe: %d players still ending, leaving without them\n",
                CPlayerTeardown::pending());
        fflush(nullptr);
        _exit(0);
    }
    return 0;
}
