#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "sys_os.h"

namespace {

struct Shared {
    void *mutex;
    long counter;
    std::atomic<int> done;
};

void *worker(void *arg)
{
    Shared *s = static_cast<Shared *>(arg);
    for (int i = 0; i < 20000; i++) {
        sys_os_mutex_enter(s->mutex);
        s->counter++;
        sys_os_mutex_leave(s->mutex);
    }
    s->done++;
    return nullptr;
}

TEST(SysOs, MutexSerialisesDetachedThreads)
{
    Shared s{sys_os_create_mutex(), 0, {0}};
    ASSERT_NE(s.mutex, nullptr);
    for (int i = 0; i < 4; i++)
        ASSERT_NE(sys_os_create_thread(worker, &s), 0u);
    for (int i = 0; i < 1000 && s.done < 4; i++)
        usleep(10000);
    ASSERT_EQ(s.done.load(), 4);
    EXPECT_EQ(s.counter, 80000);
    sys_os_destroy_sig_mutex(s.mutex);
}

TEST(SysOs, NullHandlesAreTolerated)
{
    EXPECT_EQ(sys_os_mutex_enter(nullptr), -1);
    sys_os_mutex_leave(nullptr);
    sys_os_destroy_sig_mutex(nullptr);
}

TEST(SysOs, ClockMovesInMilliseconds)
{
    uint32_t a = sys_os_get_ms();
    usleep(50000);
    uint32_t d = sys_os_get_ms() - a;
    EXPECT_GE(d, 45u);
    EXPECT_LT(d, 5000u);
}

} // namespace
