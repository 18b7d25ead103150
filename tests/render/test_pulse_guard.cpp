/* The sound server connection's teardown, as Qt's sound back end reaches it
 * (through the process's dynamic symbols), waits for the loop thread: a
 * callback holding the loop keeps the disconnect from running beside it. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

namespace {

using ContextFn = void (*)(pa_context *);

/* What a library calling `name` gets: the process-wide binding. */
ContextFn bound(const char *name)
{
    return reinterpret_cast<ContextFn>(dlsym(RTLD_DEFAULT, name));
}

struct Loop {
    pa_threaded_mainloop *m = pa_threaded_mainloop_new();
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m);
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    int busyMs = 0;
    ContextFn inLoop = nullptr;   /* called from the loop thread's callback */
    pa_context *inLoopContext = nullptr;

    Loop() { pa_threaded_mainloop_start(m); }
    ~Loop()
    {
        pa_threaded_mainloop_stop(m);
        pa_threaded_mainloop_free(m);
    }

    /* A callback on the loop thread that holds the loop for `ms`. */
    void busy(int ms)
    {
        busyMs = ms;
        pa_threaded_mainloop_lock(m);
        api->defer_new(
            api,
            [](pa_mainloop_api *a, pa_defer_event *e, void *self) {
                Loop *l = static_cast<Loop *>(self);
                a->defer_free(e);
                l->entered = true;
                if (l->inLoop)
                    l->inLoop(l->inLoopContext);
                std::this_thread::sleep_for(std::chrono::milliseconds(l->busyMs));
                l->left = true;
            },
            this);
        pa_threaded_mainloop_unlock(m);
        while (!entered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

} // namespace

TEST(PulseGuard, LibrariesReachTheGuardedCalls)
{
    void *pulse = dlopen("libpulse.so.0", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(pulse, nullptr);
    for (const char *name : {"pa_context_disconnect", "pa_context_unref", "pa_context_new",
                             "pa_threaded_mainloop_get_api", "pa_threaded_mainloop_free"}) {
        void *own = dlsym(pulse, name);
        ASSERT_NE(own, nullptr) << name;
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), own) << name << " is libpulse's own";
    }
    dlclose(pulse);
}

class PulseGuardCall : public ::testing::TestWithParam<std::string> {};

/* Disconnect (and the unref that follows it in Qt's teardown) from another
 * thread returns only once the loop's callback has finished. */
TEST_P(PulseGuardCall, WaitsForTheLoopThread)
{
    Loop loop;
    pa_context *c = pa_context_new(loop.api, "guard-test");
    ASSERT_NE(c, nullptr);
    loop.busy(300);
    bound(GetParam().c_str())(c);
    EXPECT_TRUE(loop.left) << GetParam() << " ran beside the loop's callback";
    if (GetParam() != "pa_context_unref")
        pa_context_unref(c);
}

INSTANTIATE_TEST_SUITE_P(Teardown, PulseGuardCall,
                         ::testing::Values("pa_context_disconnect", "pa_context_unref"));

/* A caller already holding the loop (as later Qt versions do) and a call
 * from the loop thread itself both go through without blocking. */
TEST(PulseGuard, LockedCallerAndLoopThreadPassThrough)
{
    Loop loop;
    pa_context *held = pa_context_new(loop.api, "guard-held");
    pa_threaded_mainloop_lock(loop.m);
    bound("pa_context_disconnect")(held);
    bound("pa_context_unref")(held);
    pa_threaded_mainloop_unlock(loop.m);

    loop.inLoopContext = pa_context_new(loop.api, "guard-in-loop");
    loop.inLoop = bound("pa_context_disconnect");
    loop.busy(1);
    while (!loop.left)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pa_context_unref(loop.inLoopContext);
}
