/* A sound server of the test's own, stopped (SIGSTOP) until resume() or
 * until a watchdog resumes it after kHeldUpMs: code that waits for the
 * server then comes back late instead of hanging the test, and heldUp()
 * says so. The server's pid comes from private-pulse (PRIVATE_PULSE_PID);
 * 0 when the test runs without one. */
#ifndef SRTCLIENT_TESTS_STALLED_SERVER_H
#define SRTCLIENT_TESTS_STALLED_SERVER_H

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class StalledServer
{
public:
    static const int kHeldUpMs = 12000;

    static pid_t ownServer()
    {
        const char *pid = getenv("PRIVATE_PULSE_PID");
        return pid ? (pid_t)atol(pid) : 0;
    }

    explicit StalledServer(pid_t pid) : m_pid(pid)
    {
        m_stopped = pid > 0 && kill(m_pid, SIGSTOP) == 0;
        m_watchdog = std::thread([this] {
            std::unique_lock<std::mutex> lk(m_lock);
            if (!m_cv.wait_for(lk, std::chrono::milliseconds(kHeldUpMs),
                               [this] { return !m_stopped; })) {
                m_heldUp = true;
                resumeLocked();
            }
        });
    }
    ~StalledServer() { resume(); }
    StalledServer(const StalledServer &) = delete;
    StalledServer &operator=(const StalledServer &) = delete;

    bool stopped() const { return m_stopped; }
    /* Something waited for the server until the watchdog let it go. */
    bool heldUp() const { return m_heldUp; }
    void resume()
    {
        {
            std::lock_guard<std::mutex> lk(m_lock);
            resumeLocked();
        }
        m_cv.notify_all();
        if (m_watchdog.joinable())
            m_watchdog.join();
    }

private:
    void resumeLocked()
    {
        if (m_stopped)
            kill(m_pid, SIGCONT);
        m_stopped = false;
    }

    const pid_t m_pid;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::atomic<bool> m_stopped{false};   /* written under m_lock */
    std::atomic<bool> m_heldUp{false};
    std::thread m_watchdog;
};

#endif
