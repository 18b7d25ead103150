#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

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

// A stamped name cut to any buffer stays a C string inside it, and the
// length returned is the whole name's, as snprintf gives it.
TEST(SysOs, StampedNameFitsAnyBuffer)
{
    const int whole = sys_os_stamped_name(nullptr, 0, "cam 1", ".avi");
    ASSERT_EQ(whole, (int)std::strlen("cam 1_YYYYMMDD_HHMMSSmmm.avi"));
    const size_t n = (size_t)whole;
    for (size_t cap : {size_t(1), size_t(2), size_t(6), size_t(7), size_t(25), n, n + 1, n + 8}) {
        std::string buf(cap + 4, '#');
        EXPECT_EQ(sys_os_stamped_name(&buf[0], cap, "cam 1", ".avi"), whole) << cap;
        EXPECT_EQ(std::strlen(buf.c_str()), std::min(cap - 1, n)) << cap;
        EXPECT_EQ(buf.substr(cap), "####") << cap << ": written past the buffer";
        const size_t head = std::min<size_t>(cap - 1, 6);
        EXPECT_EQ(buf.substr(0, head), std::string("cam 1_").substr(0, head)) << cap;
    }
    EXPECT_EQ(sys_os_stamped_name(nullptr, 0, nullptr, nullptr), (int)std::strlen("_YYYYMMDD_HHMMSSmmm"));
}

} // namespace
