/* Sound server client calls made under their loop's lock.
 *
 * Qt Multimedia 6.4's PulseAudio engine ends its server connection
 * (pa_context_disconnect, pa_context_unref) without taking the lock of the
 * threaded main loop that is still running; later Qt versions take it. The
 * disconnect frees the connection's I/O events while the loop thread walks
 * them, which at exit (the engine is a static object) now and then aborts
 * the process inside libpulse ("io_events_please_scan == 0") or leaves the
 * loop spinning so that the process never ends. The same happens when the
 * server goes away and the engine drops its connection.
 *
 * This file defines those two functions in the program itself, so Qt's
 * calls land here first; each takes the context's loop lock (the lock is
 * recursive, so a caller already holding it is fine) and calls libpulse's
 * own function. Contexts are matched to their loop through the loop's API
 * table, recorded when Qt asks for it. Contexts not made on a threaded loop,
 * and calls from the loop's own thread, pass straight through.
 *
 * The program's link exports these symbols (see CMakeLists.txt). */

#include "pulse_guard.h"

#include <dlfcn.h>

#include <mutex>

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

namespace {

struct LoopEntry {
    pa_mainloop_api *api;
    pa_threaded_mainloop *loop;
};

struct ContextEntry {
    pa_context *context;
    pa_mainloop_api *api;
};

/* Enough for any number of engines the process has at one time; a full
 * table overwrites its oldest entry (a context that old is long gone). */
const int kLoops = 8;
const int kContexts = 16;

std::mutex g_lock;
LoopEntry g_loops[kLoops];              /* g_lock */
ContextEntry g_contexts[kContexts];     /* g_lock */
int g_nextLoop = 0;                     /* g_lock */
int g_nextContext = 0;                  /* g_lock */

template <typename Fn> Fn next_symbol(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

/* The running threaded loop the context was made on, or nullptr. */
pa_threaded_mainloop *loop_of(pa_context *c)
{
    std::lock_guard<std::mutex> g(g_lock);
    for (const ContextEntry &ce : g_contexts) {
        if (ce.context != c)
            continue;
        for (const LoopEntry &le : g_loops)
            if (le.loop && le.api == ce.api)
                return le.loop;
        return nullptr;
    }
    return nullptr;
}

/* Runs fn with c's loop locked unless this is that loop's own thread. */
template <typename Fn> void with_loop_locked(pa_context *c, Fn fn)
{
    pa_threaded_mainloop *m = loop_of(c);
    if (!m || pa_threaded_mainloop_in_thread(m)) {
        fn();
        return;
    }
    pa_threaded_mainloop_lock(m);
    fn();
    pa_threaded_mainloop_unlock(m);
}

} // namespace

void pulse_guard_link()
{
}

extern "C" {

pa_mainloop_api *pa_threaded_mainloop_get_api(pa_threaded_mainloop *m)
{
    using Fn = pa_mainloop_api *(*)(pa_threaded_mainloop *);
    static const Fn real = next_symbol<Fn>("pa_threaded_mainloop_get_api");
    pa_mainloop_api *api = real(m);
    std::lock_guard<std::mutex> g(g_lock);
    for (const LoopEntry &le : g_loops)
        if (le.loop == m)
            return api;
    g_loops[g_nextLoop] = {api, m};
    g_nextLoop = (g_nextLoop + 1) % kLoops;
    return api;
}

void pa_threaded_mainloop_free(pa_threaded_mainloop *m)
{
    using Fn = void (*)(pa_threaded_mainloop *);
    static const Fn real = next_symbol<Fn>("pa_threaded_mainloop_free");
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (LoopEntry &le : g_loops)
            if (le.loop == m)
                le = {nullptr, nullptr};
    }
    real(m);
}

pa_context *pa_context_new(pa_mainloop_api *api, const char *name)
{
    using Fn = pa_context *(*)(pa_mainloop_api *, const char *);
    static const Fn real = next_symbol<Fn>("pa_context_new");
    pa_context *c = real(api, name);
    if (!c)
        return c;
    std::lock_guard<std::mutex> g(g_lock);
    for (ContextEntry &ce : g_contexts) {
        if (ce.context == c) {   /* the address of one already freed */
            ce.api = api;
            return c;
        }
    }
    g_contexts[g_nextContext] = {c, api};
    g_nextContext = (g_nextContext + 1) % kContexts;
    return c;
}

void pa_context_disconnect(pa_context *c)
{
    using Fn = void (*)(pa_context *);
    static const Fn real = next_symbol<Fn>("pa_context_disconnect");
    with_loop_locked(c, [&] { real(c); });
}

void pa_context_unref(pa_context *c)
{
    using Fn = void (*)(pa_context *);
    static const Fn real = next_symbol<Fn>("pa_context_unref");
    with_loop_locked(c, [&] { real(c); });
}

} // extern "C"
