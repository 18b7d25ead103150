#include "audio_play_qt.h"

#include <time.h>

#include <algorithm>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMediaDevices>
#include <QEvent>
#include <QThread>
#include <QTimer>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "sys_log.h"
#include "sys_os.h"

namespace {

/* Sound the sink buffers: what it holds is heard that much later, and the
 * pictures wait for it. Enough to ride out a busy moment of the writer:
 * 40 to 60 ms saved 20 to 40 ms of delay but ran dry now and then on a
 * loaded machine, at 16 cells for 40 and 50, at 36 for 60. */
const int kSinkBufferMs = 80;
const int kMinSinkBufferBytes = 2048;
/* The most channels sent out when the device could take more. */
const int kStereo = 2;
/* Nap while the sink is full: short against one buffer, long enough that a
 * waiting writer (one call to the audio thread per nap) costs next to
 * nothing. */
const long kFullWaitNs = 4 * 1000 * 1000;
/* A sink that takes nothing for this long is stuck (server gone without a
 * state change); the data is dropped so that neither the writer nor a
 * stopPlay waiting for the mutex hangs. */
const uint32_t kStallMs = 2000;
/* A stopped sink is deleted this much later (see retire_sink). */
const int kSinkDeleteDelayMs = 300;
/* How long the end of the application waits for the audio thread when
 * nobody ended it before (see CQAudioPlay::endOutputThread). */
const int kShutdownWaitMs = 1000;

/* Stopped sinks still waiting for their delayed delete; audio thread only. */
int g_nRetiredSinks = 0;

/* One call handed to the audio thread. A waited-for call is owned by its
 * caller, who waits until it is done; a handed-off one (drop set) belongs
 * to the queue, which drops it once it has run. Calls cross through a
 * queue under a pthread mutex of our own and Qt's event only wakes the
 * thread: Qt's own locks are built without the thread checker, so they
 * alone would leave the hand-over unordered to it. */
struct AudioCall {
    void (*run)(AudioCall *) = nullptr;      /* runs the call's functor */
    void (*destroy)(AudioCall *) = nullptr;  /* deletes the call */
    /* Handed off: deletes the call once it has run. Set before it is
     * queued, or under callLock by a caller who gave up waiting. */
    void (*drop)(AudioCall *) = nullptr;
    bool done = false;               /* AudioThread::callLock */
    std::condition_variable doneCv;  /* notified with callLock held */
};

/* The waiting side of one sound output: who waits for which call, and
 * whether it has given up (CQAudioPlay::giveUp). */
struct AudioCaller {
    bool givenUp = false;           /* AudioThread::callLock */
    AudioCall *waiting = nullptr;   /* AudioThread::callLock */
};

const QEvent::Type kCallEvent = QEvent::User;

/* The audio thread's context object: runs the queued calls. */
class AudioContext : public QObject
{
public:
    bool event(QEvent *e) override;
};

/* The one thread, with an event loop, on which every sink of the process is
 * created, started, stopped and deleted. */
struct AudioThread {
    std::mutex lock;
    QThread *thread = nullptr;          /* lock */
    AudioContext *context = nullptr;    /* lives in thread; lock */
    bool closed = false;                /* the application is going away; lock */
    /* The thread did not end in time at the end: left running, with its
     * objects, for the process to end without them; lock. */
    bool left = false;

    std::mutex callLock;
    std::deque<AudioCall *> calls;      /* callLock */
};

AudioThread &audio_thread()
{
    static AudioThread s;
    return s;
}

/* Runs every queued call. On the audio thread, or on the application's
 * thread once the audio thread has ended. The lock is taken even when the
 * queue is empty: it orders the waking event's creation before Qt deletes
 * it here. */
void run_pending_calls()
{
    AudioThread &at = audio_thread();
    std::unique_lock<std::mutex> lk(at.callLock);
    while (!at.calls.empty()) {
        AudioCall *c = at.calls.front();
        at.calls.pop_front();
        lk.unlock();
        c->run(c);
        lk.lock();
        if (c->drop) {
            lk.unlock();
            c->drop(c);
            lk.lock();
            continue;
        }
        c->done = true;
        c->doneCv.notify_one();
    }
}

bool AudioContext::event(QEvent *e)
{
    /* An event of ours was made before its call was queued under callLock;
     * taking the lock orders its making before reading it. */
    { std::lock_guard<std::mutex> g(audio_thread().callLock); }
    if (e->type() != kCallEvent) {
        return QObject::event(e);
    }
    run_pending_calls();
    return true;
}

/* A call with its functor and result kept in the call itself (on the
 * heap): the audio thread then reads nothing on the caller's stack. The
 * functor captures values, not references. */
template <typename Fn, typename R> struct AudioCallOf : AudioCall {
    explicit AudioCallOf(Fn f) : fn(std::move(f))
    {
        run = &AudioCallOf::invoke;
        destroy = &AudioCallOf::destroyCall;
    }
    static void invoke(AudioCall *self)
    {
        AudioCallOf *c = static_cast<AudioCallOf *>(self);
        c->result = c->fn();
    }
    static void destroyCall(AudioCall *self) { delete static_cast<AudioCallOf *>(self); }
    Fn fn;
    R result{};
};

template <typename Fn> struct AudioCallOf<Fn, void> : AudioCall {
    explicit AudioCallOf(Fn f) : fn(std::move(f))
    {
        run = &AudioCallOf::invoke;
        destroy = &AudioCallOf::destroyCall;
    }
    static void invoke(AudioCall *self) { static_cast<AudioCallOf *>(self)->fn(); }
    static void destroyCall(AudioCall *self) { delete static_cast<AudioCallOf *>(self); }
    Fn fn;
};

/* Queues a call for ctx's thread and wakes it. */
void queue_call_locked(AudioContext *ctx, AudioCall &call)
{
    AudioThread &at = audio_thread();
    QEvent *wake = new QEvent(kCallEvent);
    {
        std::lock_guard<std::mutex> g(at.callLock);
        at.calls.push_back(&call);
    }
    QCoreApplication::postEvent(ctx, wake);
}

/* How a caller may leave a call it gave up waiting for that the audio
 * thread is already running. */
enum class Leave {
    Never,     /* the call reads the caller's memory: it is waited for */
    Running,   /* the call owns all it uses: the audio thread drops it */
};

/* Waits until call has run; true then. false when caller gave up first:
 * a call not begun is taken off the queue (the caller still owns it), a
 * running one that may be left is handed off to the audio thread (*left
 * set: no longer the caller's). */
bool wait_call(AudioCall &call, AudioCaller *caller = nullptr, Leave leave = Leave::Never,
               bool *left = nullptr)
{
    AudioThread &at = audio_thread();
    std::unique_lock<std::mutex> lk(at.callLock);
    if (caller)
        caller->waiting = &call;
    call.doneCv.wait(lk, [&] { return call.done || (caller && caller->givenUp); });
    if (caller)
        caller->waiting = nullptr;
    if (call.done)
        return true;
    const auto queued = std::find(at.calls.begin(), at.calls.end(), &call);
    if (queued != at.calls.end()) {
        at.calls.erase(queued);
        return false;
    }
    if (leave == Leave::Running) {
        call.drop = call.destroy;
        *left = true;
        return false;
    }
    call.doneCv.wait(lk, [&] { return call.done; });
    return true;
}

/* Ends the audio thread: the sinks stopped last are deleted, its loop
 * stops, and calls left in the queue run here. When the thread does not
 * end within timeoutMs (a sound server that does not answer holds it in a
 * call) it is left as it is, with everything it may still use. */
bool end_audio_thread(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    AudioThread &at = audio_thread();
    QThread *thread = nullptr;
    AudioContext *context = nullptr;
    {
        std::lock_guard<std::mutex> g(at.lock);
        at.closed = true;   /* from now on callers run their calls themselves */
        thread = at.thread;
        context = at.context;
        if (at.left)
            return false;
    }
    if (!thread) {
        return true;
    }
    /* Sinks stopped just before the end still wait for their delayed
     * delete; let it happen before the thread's loop stops, or they (and
     * the stream state behind them) would never be released. Handed off:
     * a thread that is held up may run it after this has gone. */
    auto drain = []() {
        if (g_nRetiredSinks > 0) {
            QEventLoop loop;
            QTimer::singleShot(kSinkDeleteDelayMs + 50, &loop, &QEventLoop::quit);
            loop.exec();
        }
        QThread::currentThread()->quit();
    };
    auto *call = new AudioCallOf<decltype(drain), void>(drain);
    call->drop = call->destroy;
    queue_call_locked(context, *call);
    if (!thread->wait(deadline)) {
        log_print(LOG_WARN, "%s, the audio thread did not end in %d ms: left running\r\n",
                  "endOutputThread", timeoutMs);
        std::lock_guard<std::mutex> g(at.lock);
        at.left = true;
        return false;
    }
    /* Calls queued just before the end whose event the loop did not reach. */
    run_pending_calls();
    std::lock_guard<std::mutex> g(at.lock);
    delete at.context;   /* its thread has finished: safe to delete here */
    delete at.thread;
    at.context = nullptr;
    at.thread = nullptr;
    return true;
}

void audio_thread_shutdown()
{
    end_audio_thread(kShutdownWaitMs);
}

/* Starts the audio thread on first use, with at.lock held. false once the
 * application is shutting down or when there is no application. */
bool ensure_audio_thread_locked(AudioThread &at)
{
    if (at.closed || !QCoreApplication::instance()) {
        return false;
    }
    if (!at.thread) {
        at.thread = new QThread();
        at.thread->setObjectName(QStringLiteral("audio-out"));
        /* The first user may be a plain receive thread; the thread object is
         * ended and deleted from the application's thread at exit. */
        at.thread->moveToThread(QCoreApplication::instance()->thread());
        at.context = new AudioContext();
        at.context->moveToThread(at.thread);
        at.thread->start();
        qAddPostRoutine(audio_thread_shutdown);
    }
    return true;
}

bool audio_thread_available()
{
    AudioThread &at = audio_thread();
    std::lock_guard<std::mutex> g(at.lock);
    return ensure_audio_thread_locked(at);
}

/* Runs fn on the audio thread, waits for it and returns its result (runs
 * it on the caller's thread when there is no audio thread, or on it
 * already); nothing when caller gave up before it was done (see wait_call
 * for leave). The audio thread waits for nobody, so a caller holding locks
 * of its own cannot deadlock here. */
template <typename Fn>
auto run_on_audio_thread(AudioCaller *caller, Leave leave, Fn fn) -> std::optional<decltype(fn())>
{
    using R = decltype(fn());
    AudioThread &at = audio_thread();
    /* On the heap rather than the stack: the thread checker follows a heap
     * block's life, while a caller's stack is reused at once. */
    std::unique_ptr<AudioCallOf<Fn, R>> call;
    {
        std::lock_guard<std::mutex> g(at.lock);
        if (ensure_audio_thread_locked(at) && QThread::currentThread() != at.thread) {
            /* Queued under at.lock: shutdown cannot slip in between, so the
             * call is either run by the thread or by shutdown after it. */
            call.reset(new AudioCallOf<Fn, R>(std::move(fn)));
            queue_call_locked(at.context, *call);
        }
    }
    if (!call) {
        return fn();
    }
    bool left = false;
    if (!wait_call(*call, caller, leave, &left)) {
        if (left)
            call.release();   /* the audio thread deletes it */
        return std::nullopt;
    }
    return std::move(call->result);
}

/* Hands fn to the audio thread and returns at once (runs it here when
 * there is no audio thread, or this is it). Calls run in the order they
 * were handed over, waited-for ones included. */
template <typename Fn> void post_to_audio_thread(Fn fn)
{
    AudioThread &at = audio_thread();
    {
        std::lock_guard<std::mutex> g(at.lock);
        if (ensure_audio_thread_locked(at) && QThread::currentThread() != at.thread) {
            auto *call = new AudioCallOf<Fn, void>(std::move(fn));
            call->drop = call->destroy;
            queue_call_locked(at.context, *call);
            return;
        }
    }
    fn();
}

void nap(long ns)
{
    struct timespec ts = {0, ns};
    nanosleep(&ts, nullptr);
}

} // namespace

struct CQAudioPlay::Shared {
    std::atomic<int> level{-1};             /* asked for last, 0..255; -1: none */
    std::atomic<bool> levelQueued{false};   /* a call to put it on the sink waits */
    QAudioSink *sink = nullptr;             /* the running sink; audio thread only */
    AudioCaller caller;                     /* the owner's waits for the audio thread */
};

namespace {

/* Audio thread: the level kept in shared on its sink. */
void apply_level(CQAudioPlay::Shared &shared)
{
    const int level = shared.level.load();
    if (shared.sink && level >= 0)
        shared.sink->setVolume(level / 255.0);
}

/* Any thread, without waiting: the audio thread stops sink and deletes it
 * a little later. Stopping a stream waits for the sound server's answer,
 * and a stalled server would hold the caller up with it. */
void retire_sink(QAudioSink *sink, const std::shared_ptr<CQAudioPlay::Shared> &shared)
{
    post_to_audio_thread([sink, shared]() {
        if (shared->sink == sink)
            shared->sink = nullptr;
        sink->stop();
        /* The sound server's thread may still report a state change of
         * the stream it just stopped; deleting the sink at once let such
         * a late report land on freed memory. */
        if (QThread::currentThread()->eventDispatcher()) {
            ++g_nRetiredSinks;
            QTimer::singleShot(kSinkDeleteDelayMs, sink, [sink]() {
                --g_nRetiredSinks;
                delete sink;
            });
        } else
            delete sink; /* no audio thread any more (the process is ending) */
    });
}

/* An output made on the audio thread for startPlay, in the call itself:
 * a caller who gave up waiting leaves it there, and it goes with the call
 * (the sink retired, the mixer freed). The caller that takes it empties it. */
struct OpenedOutput {
    std::shared_ptr<CQAudioPlay::Shared> shared;
    QAudioSink *sink = nullptr;
    QIODevice *buffer = nullptr;   /* the started push device; null: no output */
    SwrContext *downmix = nullptr;
    int outChannels = 0;
    int samplerate = 0;            /* both 0 until the format is known to play */
    int channels = 0;

    OpenedOutput() = default;
    OpenedOutput(OpenedOutput &&o) noexcept { *this = std::move(o); }
    OpenedOutput &operator=(OpenedOutput &&o) noexcept
    {
        std::swap(shared, o.shared);
        std::swap(sink, o.sink);
        std::swap(buffer, o.buffer);
        std::swap(downmix, o.downmix);
        outChannels = o.outChannels;
        samplerate = o.samplerate;
        channels = o.channels;
        return *this;
    }
    ~OpenedOutput()
    {
        if (sink)
            retire_sink(sink, shared);
        swr_free(&downmix);
    }
};

} // namespace

CQAudioPlay::CQAudioPlay(QObject *parent)
    : QObject(parent), m_pShared(std::make_shared<Shared>()), m_bOpen(false), m_pSink(nullptr),
      m_pBuffer(nullptr), m_pDownmix(nullptr), m_nOutChannels(0), m_bFed(false)
{
}

namespace {

/* Channels to send for a source of `channels`: all of them when they are
 * two at most or the device itself has that many (its preferred format;
 * the range it accepts says only what the sound server would mix down
 * itself), else stereo. */
int output_channels(const QAudioDevice &device, int channels)
{
    if (channels <= kStereo)
        return channels;
    return device.preferredFormat().channelCount() >= channels ? channels : kStereo;
}

/* A mixer from `in` to `out` channels of signed 16-bit samples at rate, in
 * the standard channel order of each count; null when it cannot be made. */
SwrContext *make_downmix(int rate, int in, int out)
{
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, in);
    av_channel_layout_default(&outLayout, out);
    SwrContext *swr = nullptr;
    /* The mixing weights are scaled so that no sum can pass full scale: the
     * centre and surround channels added to left and right would clip
     * otherwise. */
    if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, rate, &inLayout, AV_SAMPLE_FMT_S16,
                            rate, 0, nullptr) < 0 ||
        av_opt_set_double(swr, "rematrix_maxval", 1.0, 0) < 0 || swr_init(swr) < 0)
        swr_free(&swr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    return swr;
}

/* Audio thread: a sink for samplerate / channels on the default device,
 * started at the level kept in shared; out.buffer stays null when there is
 * none. */
OpenedOutput open_output(const std::shared_ptr<CQAudioPlay::Shared> &shared, int samplerate,
                         int channels)
{
    OpenedOutput out;
    out.shared = shared;
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        log_print(LOG_ERR, "%s, no audio output device\r\n", "startPlay");
        return out;
    }
    out.outChannels = output_channels(device, channels);
    if (out.outChannels != channels) {
        out.downmix = make_downmix(samplerate, channels, out.outChannels);
        if (!out.downmix) {
            log_print(LOG_ERR, "%s, cannot mix %d channels down to %d\r\n", "startPlay", channels,
                      out.outChannels);
            return out;
        }
        log_print(LOG_INFO, "%s, %d channels mixed down to %d\r\n", "startPlay", channels,
                  out.outChannels);
    }
    QAudioFormat format;
    format.setSampleRate(samplerate);
    format.setChannelCount(out.outChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        log_print(LOG_ERR, "Raw audio format not supported by backend, cannot play audio\r\n");
        return out;
    }
    out.samplerate = samplerate;
    out.channels = channels;
    out.sink = new QAudioSink(device, format);
    const int frameBytes = format.bytesPerFrame();
    int bufferBytes = samplerate * kSinkBufferMs / 1000 * frameBytes;
    if (bufferBytes < kMinSinkBufferBytes) {
        bufferBytes = kMinSinkBufferBytes - kMinSinkBufferBytes % frameBytes;
    }
    out.sink->setBufferSize(bufferBytes);
    shared->sink = out.sink;
    apply_level(*shared);   /* a muted cell stays silent from the start */
    out.buffer = out.sink->start();
    if (!out.buffer) {
        log_print(LOG_ERR, "%s, audio output start failed\r\n", "startPlay");
    }
    return out;
}

} // namespace

CQAudioPlay::~CQAudioPlay()
{
    CQAudioPlay::stopPlay();
}

bool CQAudioPlay::startPlay(int samplerate, int channels)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_pSink || samplerate <= 0 || channels <= 0) {
        return m_bInited;
    }
    if (!audio_thread_available()) {
        log_print(LOG_ERR, "%s, no application to run the audio output\r\n", __FUNCTION__);
        return false;
    }
    const std::shared_ptr<Shared> shared = m_pShared;
    /* Setting a stream up waits for the sound server; a caller who gives
     * up meanwhile leaves the output being made to the call. */
    std::optional<OpenedOutput> out = run_on_audio_thread(
        &m_pShared->caller, Leave::Running,
        [shared, samplerate, channels]() { return open_output(shared, samplerate, channels); });
    if (out && out->samplerate > 0) {
        m_nSamplerate = out->samplerate;
        m_nChannels = out->channels;
    }
    const bool ok = out && out->buffer;
    if (ok) {
        m_pSink = out->sink;
        m_pBuffer = out->buffer;
        m_pDownmix = out->downmix;
        m_nOutChannels = out->outChannels;
        m_bFed = false;
        out->sink = nullptr;
        out->downmix = nullptr;
    }
    m_bInited = ok;
    m_bOpen = ok;
    return ok;
}

void CQAudioPlay::stopPlay()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_bOpen = false;
    if (m_pSink) {
        retire_sink(m_pSink, m_pShared);
        m_pSink = nullptr;
    }
    swr_free(&m_pDownmix);
    m_pBuffer = nullptr;
    m_bInited = false;
}

void CQAudioPlay::giveUp()
{
    std::lock_guard<std::mutex> g(audio_thread().callLock);
    AudioCaller &caller = m_pShared->caller;
    caller.givenUp = true;
    if (caller.waiting)
        caller.waiting->doneCv.notify_all();
}

bool CQAudioPlay::endOutputThread(int timeoutMs)
{
    return end_audio_thread(timeoutMs);
}

bool CQAudioPlay::setVolume(int level)
{
    level = std::clamp(level, 0, 255);
    log_print(LOG_DBG, "%s, volume=%d\r\n", "setVolume", level);
    m_pShared->level = level;
    /* One call at a time carries the newest level: a slider dragged while
     * the audio thread is held up queues no backlog of levels. */
    if (!m_pShared->levelQueued.exchange(true)) {
        std::shared_ptr<Shared> shared = m_pShared;
        post_to_audio_thread([shared]() {
            shared->levelQueued = false;
            apply_level(*shared);
        });
    }
    return m_bOpen;
}

int CQAudioPlay::getVolume()
{
    if (!m_bOpen)
        return 0;
    const int level = m_pShared->level;
    return level < 0 ? 255 : level;
}

/* Mixes whole source frames of data into m_mixed; the mixed frames, or -1.
 * Only channels are mixed (the rate stays), so the mixer keeps nothing
 * between calls: a rest offered again is mixed again the same. */
int CQAudioPlay::mixDown(const uint8_t *data, int frames)
{
    const int outFrames = swr_get_out_samples(m_pDownmix, frames);
    if (frames <= 0 || outFrames <= 0)
        return 0;
    m_mixed.resize((size_t)outFrames * (size_t)m_nOutChannels * 2);
    uint8_t *out = m_mixed.data();
    return swr_convert(m_pDownmix, &out, outFrames, &data, frames);
}

AudioWrite CQAudioPlay::write(const uint8_t *data, int length)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    AudioWrite none;
    if (!m_bInited || !m_pBuffer || !m_pSink || length < 0 || (length > 0 && !data)) {
        return none;
    }
    const qint64 inFrameBytes = (qint64)m_nChannels * 2;
    const qint64 frameBytes = (qint64)m_nOutChannels * 2;
    const char *p = (const char *)data;
    qint64 bytes = length - length % inFrameBytes;
    if (m_pDownmix && bytes > 0) {
        const int mixed = mixDown(data, (int)(bytes / inFrameBytes));
        if (mixed < 0)
            return none;
        p = (const char *)m_mixed.data();
        bytes = (qint64)mixed * frameBytes;
    }
    /* The sink is asked and fed on its own thread only: when the sound
     * server goes away, Qt tears the stream down there, and a query from
     * this thread at that moment would hit a stream already gone. The push
     * device takes whatever it is given and the server drops what does not
     * fit, so never offer more than there is room for. One call does it
     * all, the play head included: each call is a hand-over to that thread
     * and back, shared by every cell of the wall. */
    QAudioSink *sink = m_pSink;
    QIODevice *buffer = m_pBuffer;
    bool *fed = &m_bFed;
    /* Waited for while it runs (it reads this object and the caller's data;
     * it waits for nothing but the sink's lock). */
    std::optional<AudioWrite> written = run_on_audio_thread(
        &m_pShared->caller, Leave::Never,
        [sink, buffer, fed, p, bytes, frameBytes]() -> AudioWrite {
        AudioWrite w;
        if (sink->error() != QAudio::NoError || sink->state() == QAudio::StoppedState) {
            return w;
        }
        /* Idle after sound went in: it ran dry (a fresh sink is idle too).
         * Said once per time. */
        w.ranDry = *fed && sink->state() == QAudio::IdleState;
        if (w.ranDry)
            *fed = false;
        qint64 room = sink->bytesFree();
        room -= room % frameBytes;
        const qint64 n = std::min(bytes, room) > 0 ? buffer->write(p, std::min(bytes, room)) : 0;
        if (n > 0)
            *fed = true;
        w.taken = (int)std::max<qint64>(n, 0);
        w.heardUs = sink->processedUSecs();
        return w;
    });
    if (!written)
        return none;
    AudioWrite r = *written;
    if (r.taken > 0 && m_pDownmix) {
        r.taken = (int)(r.taken / frameBytes * inFrameBytes);
    }
    return r;
}

bool CQAudioPlay::playAudio(const uint8_t *data, int length)
{
    if (!data || length <= 0) {
        return false;
    }
    int frameBytes = 0;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        frameBytes = m_nChannels * 2;
    }
    uint32_t lastProgress = sys_os_get_ms();
    /* A trailing part of a sample frame is no sound: it is left out. */
    while (length >= frameBytes) {
        const AudioWrite w = write(data, length);
        if (w.taken < 0) {
            return false;
        }
        if (w.taken == 0) {
            if ((uint32_t)(sys_os_get_ms() - lastProgress) > kStallMs) {
                return false;
            }
            nap(kFullWaitNs);
            continue;
        }
        lastProgress = sys_os_get_ms();
        data += w.taken;
        length -= w.taken;
    }
    return true;
}
