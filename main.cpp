/* The program's entry point: application identity, command line, style
 * sheet, networking, signals and SDL, then the main window until its event
 * loop ends. */
#include "SrtClient.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "avcodec_mutex.h"
#include "app_style.h"
#include "recorder.h"
#include "sys_log.h"
#include "util.h"
#include "utils.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>

#include <SDL.h>
#include <algorithm>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "audio_play_qt.h"
#include "player_teardown.h"

#ifndef SRTCLIENT_VERSION
#define SRTCLIENT_VERSION "2.3"
#endif

namespace {

/* Time-stamped log files kept in the log folder. */
const int LOG_FILES_KEPT = 10;
/* How long the end of the program waits for players to finish ending, and
 * then for the sound output's thread (which deletes the sinks stopped last
 * a moment later, ~350 ms): all of it within kExitMs, the whole close well
 * under two seconds. */
const int kExitTeardownMs = 1200;
const int kExitMs = 1700;
const int kExitSoundMinMs = 400;
const int kExitSoundMaxMs = 1000;

struct Options
{
    bool fullScreen = false;
    QString layoutFile;
    QStringList addresses;
};

void fail(const QString &text)
{
    fprintf(stderr, "srtclient: %s\n", qPrintable(text));
    fprintf(stderr, "Try 'srtclient --help' for more information.\n");
    exit(2);
}

/* --help and --version print and end here; a bad argument ends with a
 * message and exit status 2, before any window opens. */
Options parseCommandLine(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Plays live SRT streams on a video wall."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption fullScreen(
        QStringLiteral("fullscreen"), QCoreApplication::translate("main", "Show the wall full screen."));
    const QCommandLineOption layout(
        QStringLiteral("layout"),
        QCoreApplication::translate("main", "Import the wall layout of an XML layout file."),
        QStringLiteral("FILE"));
    parser.addOption(fullScreen);
    parser.addOption(layout);
    parser.addPositionalArgument(
        QStringLiteral("addresses"),
        QCoreApplication::translate("main", "srt:// addresses, each played in the next free cell."),
        QStringLiteral("[srt://host:port...]"));
    if (!parser.parse(app.arguments()))
        fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    Options options;
    options.fullScreen = parser.isSet(fullScreen);
    if (parser.isSet(layout)) {
        options.layoutFile = parser.value(layout);
        if (!QFileInfo(options.layoutFile).isFile())
            fail(QStringLiteral("no layout file '%1'").arg(options.layoutFile));
    }
    for (const QString &address : parser.positionalArguments()) {
        if (!address.startsWith(QLatin1String("srt://"), Qt::CaseInsensitive))
            fail(QStringLiteral("'%1' is no srt:// address").arg(address));
        options.addresses << address;
    }
    return options;
}

/* The layout file first, then each address into the next cell without one,
 * so a restored wall keeps its streams. */
void applyOptions(SrtClient &window, const Options &options)
{
    if (!options.layoutFile.isEmpty()) {
        QObject::connect(&window, &SrtClient::loadLayoutResult, &window,
                         [](int result, const QString &message) {
                             fprintf(stderr, "srtclient: %s\n", qPrintable(message));
                             (void)result;
                         });
        window.slotLoadLayoutFromFile(options.layoutFile);
    }
    WidgetManager *wall = window.getWidgetManager();
    for (const QString &address : options.addresses) {
        VideoWidget *cell = wall->getIdleWidget();
        if (!cell) {
            fprintf(stderr, "srtclient: no free cell for %s\n", qPrintable(address));
            continue;
        }
        cell->setMediaInfo(address, QString(), QString());
    }
}

/* --help, --version, and any command line without a display to open a
 * window on, are answered by a plain core application: no window system is
 * needed to print or to refuse an argument. */
bool answerWithoutWindows(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!strcmp(a, "-h") || !strcmp(a, "--help") || !strcmp(a, "-?") || !strcmp(a, "-v")
            || !strcmp(a, "--version") || !strcmp(a, "--help-all"))
            return true;
    }
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

/* Something the end of the program waits for does not answer (a sound
 * server, a device): the program still ends now, as asked, without tearing
 * down what the threads held up are still using. */
[[noreturn]] void leaveNow(int result, const char *what, int count)
{
    log_print(LOG_WARN, "%s, %d %s, leaving without them\r\n", "main", count, what);
    log_close();
    fflush(nullptr);
    _exit(result);
}

void setIdentity()
{
    /* Before anything reads a setting: the store is addressed by these. */
    QCoreApplication::setApplicationName(QStringLiteral("srtclient"));
    QCoreApplication::setOrganizationName(QStringLiteral("lumarrolabs"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SRTCLIENT_VERSION));
}

} // namespace

int main(int argc, char *argv[])
{
    /* Picture buffers (hundreds of kB each) come and go with every player a
     * reconnection makes. A fixed threshold keeps them in mappings of their
     * own, returned to the system when freed; glibc's sliding threshold
     * would move them into the per-thread heaps, where they stay resident
     * after the player's threads have ended. */
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    /* The sound server lists the program under its own name, not Qt's
     * "QtPulseAudio:<pid>" (read by libpulse when Qt connects). */
    setenv("PULSE_PROP_application.name", "srtclient", 0);
    setenv("PULSE_PROP_application.icon_name", "com.lumarrolabs.srtclient", 0);
    if (answerWithoutWindows(argc, argv)) {
        QCoreApplication core(argc, argv);
        setIdentity();
        parseCommandLine(core);
        fprintf(stderr, "srtclient: no display to show the wall on (DISPLAY is not set)\n");
        return 1;
    }
    QApplication *app = new QApplication(argc, argv);
    QApplication::addLibraryPath(QCoreApplication::applicationDirPath());
    setIdentity();
    QGuiApplication::setDesktopFileName(QStringLiteral("com.lumarrolabs.srtclient"));
    const Options options = parseCommandLine(*app);

    log_set_dir(QFile::encodeName(getLogDir()).constData());
    log_set_keep(LOG_FILES_KEPT);
    setAppStyleSheet(app);
    network_init();
    avcodec_log_to_process_log();
    /* A peer that went away must give a write error, not end the process. */
    signal(SIGPIPE, SIG_IGN);
    /* SDL would otherwise turn SIGINT and SIGTERM into quit events that no
     * one reads, and the program could no longer be stopped that way. */
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    /* A failure shows later, per cell, when its renderer cannot start. */
    SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO);

    SrtClient *window = new SrtClient(nullptr, Qt::WindowCloseButtonHint |
                                                   Qt::WindowMaximizeButtonHint |
                                                   Qt::WindowMinimizeButtonHint |
                                                   Qt::WindowSystemMenuHint);
    applyOptions(*window, options);
    /* Recordings a killed or crashed run left unfinished get their index
     * and header now, once the log is open to say so. */
    Recorder::repairFolderInBackground(getRecordPath());
    window->showAsSaved();
    if (options.fullScreen)
        window->slotFullScreen();
    const int result = app->exec();
    QElapsedTimer ending;
    ending.start();

    /* The cells handed their players to threads of their own when the
     * window closed; the windows those players draw into go next. */
    if (!CPlayerTeardown::waitAll(kExitTeardownMs))
        leaveNow(result, "players still ending", CPlayerTeardown::pending());
    delete window;
    /* The sound output's thread may wait for a sound server that stalls,
     * for as long as it stalls: then neither it nor the sound engine it
     * uses (destroyed with the program's statics) can be ended. */
    const int soundMs = std::clamp(kExitMs - (int)ending.elapsed(), kExitSoundMinMs, kExitSoundMaxMs);
    if (!CQAudioPlay::endOutputThread(soundMs))
        leaveNow(result, "sound output thread held up", 1);
    delete app;
    return result;
}
