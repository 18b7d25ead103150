/* Players deleted on threads of their own; see player_teardown.h. */
#include "player_teardown.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "video_player.h"

extern "C" {
#include "sys_log.h"
#include "sys_os.h"
}

namespace {

/* A teardown that takes longer than this is worth a line in the log. */
const uint32_t kSlowTeardownMs = 500;

struct Teardowns {
    std::mutex lock;
    std::condition_variable done;
    std::multiset<uint64_t> windows;   /* one entry per teardown under way */
};

Teardowns &teardowns()
{
    static Teardowns *t = new Teardowns();   /* never destroyed: threads may outlive main */
    return *t;
}

struct Job {
    CVideoPlayer *player;
    uint64_t window;
};

void *teardownThread(void *arg)
{
    Job *job = static_cast<Job *>(arg);
    const uint32_t start = sys_os_get_ms();
    delete job->player;
    const uint32_t took = sys_os_get_ms() - start;
    if (took > kSlowTeardownMs) {
        log_print(LOG_WARN, "%s, a player took %u ms to end\r\n", "playerTeardown", took);
    }
    /* The player's threads freed their frames and decoder buffers into
     * glibc's per-thread arenas, which keep them; a wall that reconnects for
     * hours would otherwise grow by the size of those pools on every new set
     * of threads. */
    malloc_trim(0);

    Teardowns &t = teardowns();
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.windows.find(job->window);
        if (it != t.windows.end()) {
            t.windows.erase(it);
        }
    }
    t.done.notify_all();
    delete job;
    return nullptr;
}

template <typename Pred> bool waitFor(int timeoutMs, Pred pred)
{
    Teardowns &t = teardowns();
    std::unique_lock<std::mutex> g(t.lock);
    return t.done.wait_for(g, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                           [&] { return pred(t.windows); });
}

} // namespace

void CPlayerTeardown::release(CVideoPlayer *player, uint64_t window)
{
    if (!player) {
        return;
    }
    /* Nothing the player raises from now on reaches its former owner, and
     * with neither parent nor thread it may be deleted on any thread. */
    QObject::disconnect(player, nullptr, nullptr, nullptr);
    player->setParent(nullptr);
    player->moveToThread(nullptr);

    Job *job = new Job{player, window};
    {
        Teardowns &t = teardowns();
        std::lock_guard<std::mutex> g(t.lock);
        t.windows.insert(window);
    }
    if (sys_os_create_thread(teardownThread, job) == 0) {
        /* No thread to be had: end it here rather than never. */
        teardownThread(job);
    }
}

bool CPlayerTeardown::waitForWindow(uint64_t window, int timeoutMs)
{
    return waitFor(timeoutMs, [window](const std::multiset<uint64_t> &w) {
        return w.count(window) == 0;
    });
}

bool CPlayerTeardown::waitAll(int timeoutMs)
{
    return waitFor(timeoutMs, [](const std::multiset<uint64_t> &w) { return w.empty(); });
}

int CPlayerTeardown::pending()
{
    Teardowns &t = teardowns();
    std::lock_guard<std::mutex> g(t.lock);
    return (int)t.windows.size();
}
