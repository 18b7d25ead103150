/*
 * Runs a function on a joinable thread: start stores the function and the starter's log tag, entry
 * applies the tag and calls the function. The object must stay in place until join, because entry
 * works on it through a pointer.
 */
#include "worker_thread.h"

#include <stdio.h>
#include <string.h>

#include "sys_log.h"

CWorkerThread::~CWorkerThread()
{
    join();
}

void *CWorkerThread::entry(void *arg)
{
    CWorkerThread *self = static_cast<CWorkerThread *>(arg);
    log_set_thread_tag(self->m_tag);
    self->m_fn();
    return nullptr;
}

bool CWorkerThread::start(const char *name, std::function<void()> fn)
{
    if (m_bStarted) {
        log_print(LOG_ERR, "%s, %s runs already\r\n", "CWorkerThread::start", name);
        return false;
    }
    m_fn = std::move(fn);
    snprintf(m_tag, sizeof(m_tag), "%s", log_thread_tag());
    int ret = pthread_create(&m_thread, nullptr, entry, this);
    if (ret != 0) {
        log_print(LOG_ERR, "%s, pthread_create failed, ret = %d\r\n", "CWorkerThread::start", ret);
        m_fn = nullptr;
        return false;
    }
    char shortName[16];
    snprintf(shortName, sizeof(shortName), "%s", name);
    // Linux rejects names over 15 characters, hence the cut copy.
    pthread_setname_np(m_thread, shortName);
    m_bStarted = true;
    return true;
}

void CWorkerThread::join()
{
    if (!m_bStarted) {
        return;
    }
    pthread_join(m_thread, nullptr);
    m_bStarted = false;
    // Releases whatever the function captured.
    m_fn = nullptr;
}
