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
 * pa_context_new also gives Qt's connection the program's own name when the
 * environment names it (PULSE_PROP_application.name, set by the program at
 * start); Qt 6.4 offers no way to name it, nor its streams.
 *
 * The player library's link options keep this file in every program that
 * links it and export these symbols (see CMakeLists.txt). */

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

namespace {

/* The last N keys seen, each with its value; a new key takes the oldest
 * entry (a context or loop that old is long gone). */
template <typename K, typename V, int N> class RecentTable
{
public:
    void put(K key, V value)
    {
        for (Entry &e : m_entries)
            if (e.key == key) {   /* an address in use again */
                e.value = value;
                return;
            }
        m_entries[m_next] = {key, value};
        m_next = (m_next + 1) % N;
    }
    /* nullptr when key is not known. */
    V get(K key) const
    {
        for (const Entry &e : m_entries)
            if (e.key && e.key == key)
                return e.value;
        return nullptr;
    }
    void dropValue(V value)
    {
        for (Entry &e : m_entries)
            if (e.value == value)
                e = {nullptr, nullptr};
    }

private:
    struct Entry {
        K key;
        V value;
    };
    Entry m_entries[N] = {};
    int m_next = 0;
};

std::mutex g_lock;
RecentTable<pa_mainloop_api *, pa_threaded_mainloop *, 8> g_loopOfApi;   /* g_lock */
RecentTable<pa_context *, pa_mainloop_api *, 16> g_apiOfContext;         /* g_lock */

using ContextFn = void (*)(pa_context *);

template <typename Fn> Fn next_symbol(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

/* Calls real(c) with c's loop locked, unless c was not made on a threaded
 * loop still alive or this is that loop's own thread. */
void call_with_loop_locked(ContextFn real, pa_context *c)
{
    pa_threaded_mainloop *m = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        m = g_loopOfApi.get(g_apiOfContext.get(c));
    }
    if (!m || pa_threaded_mainloop_in_thread(m)) {
        real(c);
        return;
    }
    pa_threaded_mainloop_lock(m);
    real(c);
    pa_threaded_mainloop_unlock(m);
}

} // namespace

extern "C" {

pa_mainloop_api *pa_threaded_mainloop_get_api(pa_threaded_mainloop *m)
{
    using Fn = pa_mainloop_api *(*)(pa_threaded_mainloop *);
    static const Fn real = next_symbol<Fn>("pa_threaded_mainloop_get_api");
    pa_mainloop_api *api = real(m);
    std::lock_guard<std::mutex> g(g_lock);
    g_loopOfApi.put(api, m);
    return api;
}

void pa_threaded_mainloop_free(pa_threaded_mainloop *m)
{
    using Fn = void (*)(pa_threaded_mainloop *);
    static const Fn real = next_symbol<Fn>("pa_threaded_mainloop_free");
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_loopOfApi.dropValue(m);
    }
    real(m);
}

pa_context *pa_context_new(pa_mainloop_api *api, const char *name)
{
    using Fn = pa_context *(*)(pa_mainloop_api *, const char *);
    static const Fn real = next_symbol<Fn>("pa_context_new");
    /* Qt names its connection "QtPulseAudio:<pid>", which the sound
     * server's mixer shows; a program that names itself in the standard
     * PULSE_PROP_application.name is shown under that name instead. */
    const char *own = getenv("PULSE_PROP_application.name");
    if (own && own[0] && name && strncmp(name, "QtPulseAudio:", 13) == 0)
        name = own;
    pa_context *c = real(api, name);
    if (c) {
        std::lock_guard<std::mutex> g(g_lock);
        g_apiOfContext.put(c, api);
    }
    return c;
}

void pa_context_disconnect(pa_context *c)
{
    static const ContextFn real = next_symbol<ContextFn>("pa_context_disconnect");
    call_with_loop_locked(real, c);
}

void pa_context_unref(pa_context *c)
{
    static const ContextFn real = next_symbol<ContextFn>("pa_context_unref");
    call_with_loop_locked(real, c);
}

} // extern "C"
