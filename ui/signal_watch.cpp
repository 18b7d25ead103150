/*
 * Passes signal numbers from onSignal to readPipe through a socket pair. g_writeFd tells the
 * handler where to write and also marks a watch as present, so a second one stays inert.
 */
#include "signal_watch.h"

#include <QSocketNotifier>

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sys_log.h"

namespace {

/* The write end for the handler; -1 while no watch exists. */
volatile sig_atomic_t g_writeFd = -1;

void onSignal(int signo)
{
    // write may change errno, which the interrupted code may be about to check.
    const int saved = errno;
    const unsigned char byte = (unsigned char)signo;
    if (g_writeFd >= 0) {
        ssize_t n = write(g_writeFd, &byte, 1);
        (void)n; /* a full pipe already holds a request */
    }
    errno = saved;
}

} // namespace

SignalWatch::SignalWatch(QObject *parent) : QObject(parent)
{
    if (g_writeFd >= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0) {
        log_print(LOG_WARN, "%s, no signal watch\r\n", __FUNCTION__);
        return;
    }
    // A blocking read end would hang readPipe once it is drained; a blocking write end could stall
    // the handler.
    fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
    fcntl(m_fds[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatch::readPipe);
    // Set before the handlers are installed, so the first signal already finds its descriptor.
    g_writeFd = m_fds[1];

    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, &m_oldTerm);
    sigaction(SIGINT, &sa, &m_oldInt);
    m_installed = true;
}

SignalWatch::~SignalWatch()
{
    if (m_installed) {
        // The old handlers return before the descriptors close, so later signals no longer reach
        // onSignal.
        sigaction(SIGTERM, &m_oldTerm, nullptr);
        sigaction(SIGINT, &m_oldInt, nullptr);
        g_writeFd = -1;
    }
    for (int fd : m_fds)
        if (fd >= 0)
            close(fd);
}

void SignalWatch::readPipe()
{
    unsigned char byte = 0;
    while (read(m_fds[0], &byte, 1) == 1) {
        log_print(LOG_INFO, "%s, signal %d, closing\r\n", __FUNCTION__, int(byte));
        emit requested(int(byte));
    }
}
