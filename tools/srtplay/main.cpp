/* srtplay: plays one SRT address in a window of its own through the
 * viewer's engine, and prints what the player counted at exit.
 *
 *   srtplay ADDRESS [WIDTHxHEIGHT] [--seconds N] [--log FILE]
 *
 * Without --seconds it runs until the window is closed, or until SIGTERM or
 * SIGINT; either way it prints the report. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QTimer>
#include <QWindow>

#include <SDL.h>

#include "avcodec_mutex.h"
#include "signal_watch.h"
#include "srt_player.h"
extern "C" {
#include "sys_log.h"
#include "sys_os.h"
}
#include "srtplay_stats.h"

namespace {

/* A bare native window: Qt never paints it, the player's renderer does. */
class PlayWindow : public QWindow
{
public:
    CVideoPlayer *player = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWindow::resizeEvent(event);
        if (player) {
            player->setWindowSize(event->size());
        }
    }
};

void usage()
{
    fprintf(stderr, "usage: srtplay ADDRESS [WIDTHxHEIGHT] [--seconds N] [--log FILE]\n");
}

/* Shorter than one reading of the screen by the benchmark. */
const uint32_t kBriefMs = 4;

/* playMs: sys_os_get_ms() when the player was told to play; endMs: when
 * it stopped (the time or a signal ended the run). */
void printReport(CSrtPlayer *player, uint32_t playMs, uint32_t endMs)
{
    PlayerStats s = player->getStats();
    std::vector<uint32_t> lat = player->getLatencies();
    std::vector<LatencyMark> marks = player->getLatencyRecord();
    printf("played ms: %u\n", (unsigned)(endMs - playMs));
    printf("frames received: %llu\n", (unsigned long long)s.framesReceived);
    printf("frames decoded: %llu\n", (unsigned long long)s.framesDecoded);
    printf("frames drawn: %llu\n", (unsigned long long)s.framesDrawn);
    printf("frames dropped: %llu\n", (unsigned long long)s.framesDropped);
    printf("frames repeated: %llu\n", (unsigned long long)s.framesRepeated);
    printf("frames late: %llu\n", (unsigned long long)s.framesLate);
    printf("units dropped: %llu\n", (unsigned long long)s.unitsDropped);
    printf("audio frames: %llu\n", (unsigned long long)s.audioFrames);
    printf("audio silence bytes: %llu\n", (unsigned long long)s.audioSilenceBytes);
    printf("audio underruns: %llu\n", (unsigned long long)s.audioUnderruns);
    printf("audio dropped live: %llu\n", (unsigned long long)s.audioDroppedLive);
    printf("audio dropped ms: %llu\n", (unsigned long long)s.audioDroppedMs);
    /* The transport's totals as last sampled (about twice a second): a
     * picture never received was lost on the way or came too late. */
    SrtStats net;
    player->getSrtStats(&net);
    if (net.valid) {
        printf("srt packets received: %lld\n", (long long)net.pkt_received);
        printf("srt packets lost: %lld\n", (long long)net.pkt_lost);
        printf("srt packets retransmitted: %lld\n", (long long)net.pkt_retrans);
        printf("srt packets dropped: %lld\n", (long long)net.pkt_dropped);
        printf("srt bytes received: %lld\n", (long long)net.bytes_received);
    }
    /* The record keeps the oldest pictures until it holds 4096, so for a
     * shorter run its first mark is the first picture. */
    if (!marks.empty() && s.framesDrawn < 4096) {
        printf("first picture ms: %u\n", (unsigned)(marks.front().presentedMs - playMs));
    }
    /* A picture replaced this soon is on screen too briefly to be seen:
     * the engine counts it drawn, a viewer (or a reader of the screen)
     * does not. */
    unsigned brief = 0;
    for (size_t i = 1; i < marks.size(); i++) {
        brief += (uint32_t)(marks[i].presentedMs - marks[i - 1].presentedMs) < kBriefMs;
    }
    printf("pictures replaced within %u ms: %u\n", kBriefMs, brief);
    if (!lat.empty()) {
        printf("latency samples: %zu\n", lat.size());
        printf("latency median ms: %u\n", srtplay_percentile(lat, 0.5));
        printf("latency p95 ms: %u\n", srtplay_percentile(lat, 0.95));
    }
    fflush(stdout);
}

/* What the command line asks for. */
struct Options
{
    const char *address = nullptr;
    int width = 960, height = 540;
    double seconds = 0;
    const char *logPath = nullptr;
};

/* Fills `opt`; returns -1 to go on, else the code to exit with (the usage
 * printed). */
int parseOptions(int argc, char **argv, Options &opt)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            opt.seconds = atof(argv[++i]);
        } else if (strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            opt.logPath = argv[++i];
        } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            usage();
            return 0;
        } else if (!opt.address) {
            opt.address = argv[i];
        } else if (!srtplay_parse_size(argv[i], &opt.width, &opt.height)) {
            usage();
            return 2;
        }
    }
    if (!opt.address) {
        usage();
        return 2;
    }
    return -1;
}

/* The engine's own account of the run (what the sound feed did, why a
 * connect failed), as the viewer writes it at its informational level. */
bool openLog(const char *logPath)
{
    if (!logPath) {
        return true;
    }
    log_set_level(LOG_INFO);
    if (log_init(logPath) != 0) {
        fprintf(stderr, "srtplay: cannot write the log %s\n", logPath);
        return false;
    }
    return true;
}

void showWindow(QGuiApplication &app, PlayWindow &window, const Options &opt)
{
    window.setTitle(QStringLiteral("srtplay - %1").arg(QString::fromUtf8(opt.address)));
    window.resize(opt.width, opt.height);
    window.show();

    /* SDL may wrap the window only once it is mapped at its final size. */
    QElapsedTimer waited;
    waited.start();
    while (!window.isExposed() && waited.elapsed() < 5000) {
        app.processEvents(QEventLoop::AllEvents, 50);
    }
}

/* Opens and plays the address in the window; null when the player refused
 * it (the reason printed). playMs: when it was told to play. */
CSrtPlayer *startPlayer(QGuiApplication &app, PlayWindow &window, const char *address,
                        uint32_t &playMs)
{
    CSrtPlayer *player = new CSrtPlayer();
    window.player = player;
    QObject::connect(player, &CVideoPlayer::notify, &app,
                     [](int code) { fprintf(stderr, "srtplay: notify %d\n", code); },
                     Qt::QueuedConnection);
    if (!player->open(QString::fromUtf8(address), window.winId())) {
        fprintf(stderr, "srtplay: not an srt://host:port address: %s\n", address);
        delete player;
        return nullptr;
    }
    playMs = sys_os_get_ms();
    if (!player->play()) {
        fprintf(stderr, "srtplay: the address was rejected: %s\n", address);
        delete player;
        return nullptr;
    }
    return player;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    /* Decoder messages go to the process log, as in the viewer: printed to
     * the terminal they cost a write per message on the receive thread. */
    avcodec_log_to_process_log();

    Options opt;
    const int parsed = parseOptions(argc, argv, opt);
    if (parsed >= 0) {
        return parsed;
    }
    if (!openLog(opt.logPath)) {
        return 2;
    }

    /* SDL would turn SIGINT and SIGTERM into quit events that nothing here
     * reads, and the program could not be stopped that way; the watch
     * ends the event loop instead. */
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SignalWatch stopSignals;
    QObject::connect(&stopSignals, &SignalWatch::requested, &app, &QCoreApplication::quit);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "srtplay: SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }

    PlayWindow window;
    showWindow(app, window, opt);
    uint32_t playMs = 0;
    CSrtPlayer *player = startPlayer(app, window, opt.address, playMs);
    if (!player) {
        return 2;
    }

    if (opt.seconds > 0) {
        /* Precise: the default for a time this long is a coarse timer,
         * which may fire up to 5 % early (at the whole second before),
         * and a run then ended up to a second before it was meant to. */
        QTimer::singleShot((int)(opt.seconds * 1000), Qt::PreciseTimer, &app,
                           &QCoreApplication::quit);
    }
    app.exec();

    printReport(player, playMs, sys_os_get_ms());
    window.player = nullptr;
    delete player;
    SDL_Quit();
    return 0;
}
