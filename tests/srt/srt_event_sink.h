// Records what a CSrtClient reports, for the SRT client tests.
#ifndef SRTCLIENT_TEST_SRT_EVENT_SINK_H
#define SRTCLIENT_TEST_SRT_EVENT_SINK_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "srt_cln.h"

namespace srt_test {

using Bytes = std::vector<uint8_t>;

// code carries a value for 'n' only; data, ts and offset are filled for 'v' and 'a'.
struct Event {
    char kind;  // 'n' notify, 'v' video, 'a' audio
    int code;
    Bytes data;
    uint32_t ts;
    // Where the unit lay inside the payload handed to the dispatcher (-1 if unknown).
    long offset;
    // Left out of the braces at push_back, so it takes the time of recording.
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

// Collects everything a client reports; thread-safe.
struct Sink {
    std::mutex mutex;
    std::condition_variable cv;
    // In arrival order, guarded by mutex. play() remembers how many it has read, so entries must
    // not be removed while it runs.
    std::vector<Event> events;
    const uint8_t *payloadBegin = nullptr;
    const uint8_t *payloadEnd = nullptr;

    static int onNotify(int code, void *ud)
    {
        auto *s = static_cast<Sink *>(ud);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->events.push_back({'n', code, {}, 0, -1});
        s->cv.notify_all();
        return 0;
    }
    // Copies the unit, so the caller's buffer is not needed after the return. The whole unit must
    // lie in the payload range: in 184 bytes, 100 bytes starting at 14 give offset 14, but
    // starting at 90 they run past the end and give -1.
    static int push(char kind, uint8_t *d, int n, uint32_t ts, void *ud)
    {
        auto *s = static_cast<Sink *>(ud);
        std::lock_guard<std::mutex> lock(s->mutex);
        long off = -1;
        if (s->payloadBegin && d >= s->payloadBegin && d + n <= s->payloadEnd)
            off = long(d - s->payloadBegin);
        s->events.push_back({kind, 0, Bytes(d, d + n), ts, off});
        s->cv.notify_all();
        return 0;
    }
    static int onVideo(uint8_t *d, int n, uint32_t ts, void *ud) { return push('v', d, n, ts, ud); }
    static int onAudio(uint8_t *d, int n, uint32_t ts, void *ud) { return push('a', d, n, ts, ud); }

    // The user pointer is handed over only with the notify callback, yet push() casts its own to
    // Sink too, so the client must pass the same one to all three. The sink has to outlive the
    // client's reporting.
    void attach(CSrtClient &c)
    {
        c.set_notify_cb(&Sink::onNotify, this);
        c.set_video_cb(&Sink::onVideo);
        c.set_audio_cb(&Sink::onAudio);
    }
    std::vector<Event> of(char kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Event> out;
        for (auto &e : events)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    // Takes no lock itself: of() does, and one thread may not lock a std::mutex twice.
    std::vector<int> notifies()
    {
        std::vector<int> out;
        for (auto &e : of('n'))
            out.push_back(e.code);
        return out;
    }
    // Waits until `code` was notified at least `times` times.
    bool waitNotify(int code, int ms, int times = 1)
    {
        // Events already recorded count as well, so a notification that came before the call can
        // end the wait at once. False means the time ran out.
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            int n = 0;
            for (auto &e : events)
                n += e.kind == 'n' && e.code == code;
            return n >= times;
        });
    }
    // Waits until at least `count` events of `kind` arrived.
    bool waitCount(char kind, size_t count, int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            size_t n = 0;
            for (auto &e : events)
                n += e.kind == kind;
            return n >= count;
        });
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
};

}  // namespace srt_test

#endif
