/* The program's entry point: application identity, style sheet, networking,
 * signals and SDL, then the main window until its event loop ends. */
#include "SrtClient.h"
#include "avcodec_mutex.h"
#include "app_style.h"
#include "recorder.h"
#include "utils.h"
#include "util.h"

#include <QApplication>

#include <SDL.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include "player_teardown.h"
#include "sys_log.h"

namespace {
/* How long the end of the program waits for players to finish ending; the
 * whole close stays well under two seconds. */
const int kExitTeardownMs = 1200;
}

int main(int argc, char *argv[])
{
    /* Picture buffers (hundreds of kB each) come and go with every player a
     * reconnection makes. A fixed threshold keeps them in mappings of their
     * own, returned to the system when freed; glibc's sliding threshold
     * would move them into the per-thread heaps, where they stay resident
     * after the player's threads have ended. */
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QApplication *app = new QApplication(argc, argv);
    QApplication::addLibraryPath(QCoreApplication::applicationDirPath());
    /* Before anything reads a setting: the store is addressed by these. */
    QCoreApplication::setApplicationName(QStringLiteral("srtclient"));
    QCoreApplication::setOrganizationName(QStringLiteral("lumarrolabs"));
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
    /* Recordings a killed or crashed run left unfinished get their index
     * and header now, once the log is open to say so. */
    Recorder::repairFolderInBackground(getRecordPath());
    window->showMaximized();
    const int result = app->exec();

    /* The cells handed their players to threads of their own when the
     * window closed; the windows those players draw into go next. */
    if (!CPlayerTeardown::waitAll(kExitTeardownMs)) {
        /* Something a player waits for does not answer (a sound server, a
         * device): the program still ends now, as asked, without tearing
         * down what those threads are still using. */
        log_print(LOG_WARN, "%s, %d players still ending, leaving without them\r\n", __FUNCTION__,
                  CPlayerTeardown::pending());
        log_close();
        fflush(nullptr);
        _exit(result);
    }

    delete window;
    delete app;
    return result;
}
