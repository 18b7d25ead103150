/* CWorkerThread: one joinable thread with a name.
 *
 * Every long-lived thread of the player is one of these: its owner starts
 * it with a function to run, tells the function to end by its own means (a
 * queue's abort, a flag) and joins it. No thread is detached and nobody
 * polls a handle: join returns as soon as the function has returned.
 *
 * Threads: start and join belong to the owner's thread (one at a time); a
 * thread never joins itself. The destructor joins.
 */
#ifndef SRTCLIENT_WORKER_THREAD_H
#define SRTCLIENT_WORKER_THREAD_H

#include <pthread.h>

#include "sys_log.h"

#include <functional>

class CWorkerThread
{
public:
    CWorkerThread() = default;
    ~CWorkerThread();

    CWorkerThread(const CWorkerThread &) = delete;
    CWorkerThread &operator=(const CWorkerThread &) = delete;

    /* Runs fn on a new thread named name (the first 15 characters show in
     * ps and debuggers), whose log messages carry the caller's log tag.
     * False, logged, when a thread runs already or none could be created. */
    bool start(const char *name, std::function<void()> fn);
    /* Waits until the function has returned; at once when no thread runs. */
    void join();
    bool running() const { return m_bStarted; }

private:
    static void *entry(void *arg);

    pthread_t m_thread = pthread_t();
    bool m_bStarted = false;
    std::function<void()> m_fn;
    char m_tag[LOG_TAG_MAX] = {0}; /* the starter's log tag, for the new thread */
};

#endif
