/* Turns SIGTERM and SIGINT into a Qt signal on the user interface thread,
 * so that stopping the program from outside (kill, Ctrl+C, a session that
 * ends) saves the wall and finishes recordings the way closing the window
 * does.
 *
 * The handler only writes the signal number into a pipe (async-signal-safe);
 * a socket notifier on the pipe's other end raises `requested` in the event
 * loop. One watch at a time; the previous handlers come back when it is
 * destroyed. User interface thread only (the handler: any thread).
 */
#ifndef SRTCLIENT_UI_SIGNAL_WATCH_H
#define SRTCLIENT_UI_SIGNAL_WATCH_H

#include <QObject>

#include <signal.h>

class QSocketNotifier;

class SignalWatch : public QObject
{
    Q_OBJECT

public:
    explicit SignalWatch(QObject *parent = nullptr);
    ~SignalWatch() override;

signals:
    /* The signal number; a second signal of the same kind arrives again. */
    void requested(int signo);

private:
    void readPipe();

    int m_fds[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    struct sigaction m_oldTerm;
    struct sigaction m_oldInt;
    bool m_installed = false;
};

#endif
