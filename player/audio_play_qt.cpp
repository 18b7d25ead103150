#include "audio_play_qt.h"

#include <time.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMediaDevices>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include "sys_log.h"
#include "sys_os.h"

namespace {

/* Bytes the sink buffers: about 85 ms at 48 kHz stereo. */
const int kSinkBufferBytes = 16384;
/* Nap while the sink is full: short against one buffer, long enough that a
 * waiting writer (one call to the audio thread per nap) costs next to
 * nothing. */
const long kFullWaitNs = 4 * 1000 * 1000;
/* A sink that takes nothing for this long is stuck (server gone without a
 * state change); the data is dropped so that neither the writer nor a
 * stopPlay waiting for the mutex hangs. */
const uint32_t kStallMs = 2000;
/* A stopped sink is deleted this much later (see stopPlay). */
const int kSinkDeleteDelayMs = 300;

/* Stopped sinks still waiting for their delayed delete; audio thread only. */
int g_nRetiredSinks = 0;

/* One call handed to the audio thread. The hand-over is ordered by a
 * pthread mutex of our own rather than by Qt's event queue alone: Qt's
 * queue lock is a futex the thread checker cannot see, and the caller's
 * writes before the call (and fn's writes for the caller) must visibly
 * happen before the other side reads them. */
struct AudioCall {
    std::mutex lock;
    std::condition_variable doneCv;
    bool done = false;   /* lock */
};

/* Marks the call done when the last copy of the queued functor is gone:
 * after fn ran, or when the event was dropped undelivered (the thread's
 * loop ended), so the caller never waits for an event that will not come. */
struct AudioCallDone {
    explicit AudioCallDone(std::shared_ptr<AudioCall> c) : call(std::move(c)) {}
    AudioCallDone(const AudioCallDone &) = delete;
    AudioCallDone &operator=(const AudioCallDone &) = delete;
    std::shared_ptr<AudioCall> call;
    ~AudioCallDone()
    {
        std::lock_guard<std::mutex> g(call->lock);
        call->done = true;
        call->doneCv.notify_all();
    }
};

/* Runs fn in ctx's thread and waits for it. fn must not wait for the
 * calling thread. */
template <typename Fn> void call_and_wait(QObject *ctx, Fn &fn)
{
    auto call = std::make_shared<AudioCall>();
    auto done = std::make_shared<AudioCallDone>(call);
    Fn *f = &fn;
    /* Held while posting, so fn cannot start before this thread let go. */
    std::unique_lock<std::mutex> lk(call->lock);
    QMetaObject::invokeMethod(
        ctx,
        [done, f]() {
            std::lock_guard<std::mutex> g(done->call->lock);
            (*f)();
        },
        Qt::QueuedConnection);
    lk.unlock();
    done.reset();   /* may be the last reference when the event was refused */
    lk.lock();
    call->doneCv.wait(lk, [&] { return call->done; });
}

/* The one thread, with an event loop, on which every sink of the process is
 * created, started, stopped and deleted. */
struct AudioThread {
    QMutex lock;
    QThread *thread = nullptr;   /* lock */
    QObject *context = nullptr;  /* lives in thread; lock */
    bool closed = false;         /* the application is going away; lock */
};

AudioThread &audio_thread()
{
    static AudioThread s;
    return s;
}

void audio_thread_shutdown()
{
    AudioThread &at = audio_thread();
    QMutexLocker locker(&at.lock);
    at.closed = true;
    if (at.thread) {
        /* Sinks stopped just before the end still wait for their delayed
         * delete; let it happen before the thread's loop stops, or they
         * (and the stream state behind them) would never be released. */
        auto drain = []() {
            if (g_nRetiredSinks == 0)
                return;
            QEventLoop loop;
            QTimer::singleShot(kSinkDeleteDelayMs + 50, &loop, &QEventLoop::quit);
            loop.exec();
        };
        call_and_wait(at.context, drain);
        at.thread->quit();
        at.thread->wait();
        delete at.context;   /* its thread has finished: safe to delete here */
        delete at.thread;
        at.context = nullptr;
        at.thread = nullptr;
    }
}

/* The audio thread's context object, started on first use; null once the
 * application is shutting down or when there is no application. */
QObject *audio_context()
{
    AudioThread &at = audio_thread();
    QMutexLocker locker(&at.lock);
    if (at.closed || !QCoreApplication::instance()) {
        return nullptr;
    }
    if (!at.thread) {
        at.thread = new QThread();
        at.thread->setObjectName(QStringLiteral("audio-out"));
        /* The first user may be a plain receive thread; the thread object is
         * ended and deleted from the application's thread at exit. */
        at.thread->moveToThread(QCoreApplication::instance()->thread());
        at.context = new QObject();
        at.context->moveToThread(at.thread);
        at.thread->start();
        qAddPostRoutine(audio_thread_shutdown);
    }
    return at.context;
}

/* Runs fn on the audio thread and waits for it. The audio thread waits for
 * nobody, so a caller holding locks of its own cannot deadlock here. */
template <typename Fn> void run_on_audio_thread(Fn fn)
{
    QObject *ctx = audio_context();
    if (!ctx || QThread::currentThread() == ctx->thread()) {
        fn();
        return;
    }
    call_and_wait(ctx, fn);
}

void nap(long ns)
{
    struct timespec ts = {0, ns};
    nanosleep(&ts, nullptr);
}

} // namespace

CQAudioPlay::CQAudioPlay(QObject *parent) : QObject(parent), m_pSink(nullptr), m_pBuffer(nullptr)
{
}

CQAudioPlay::~CQAudioPlay()
{
    CQAudioPlay::stopPlay();
}

bool CQAudioPlay::startPlay(int samplerate, int channels)
{
    QMutexLocker locker(&m_mutex);
    if (m_pSink || samplerate <= 0 || channels <= 0) {
        return m_bInited;
    }
    if (!audio_context()) {
        log_print(LOG_ERR, "%s, no application to run the audio output\r\n", __FUNCTION__);
        return false;
    }
    bool ok = false;
    run_on_audio_thread([&]() {
        QAudioFormat format;
        format.setSampleRate(samplerate);
        format.setChannelCount(channels);
        format.setSampleFormat(QAudioFormat::Int16);
        QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            log_print(LOG_ERR, "%s, no audio output device\r\n", "startPlay");
            return;
        }
        if (!device.isFormatSupported(format)) {
            log_print(LOG_ERR, "Raw audio format not supported by backend, cannot play audio\r\n");
            return;
        }
        m_nSamplerate = samplerate;
        m_nChannels = channels;
        m_pSink = new QAudioSink(device, format);
        m_pSink->setBufferSize(kSinkBufferBytes);
        m_pBuffer = m_pSink->start();
        if (!m_pBuffer) {
            log_print(LOG_ERR, "%s, audio output start failed\r\n", "startPlay");
            return;
        }
        ok = true;
    });
    m_bInited = ok;
    return ok;
}

void CQAudioPlay::stopPlay()
{
    QMutexLocker locker(&m_mutex);
    if (m_pSink) {
        QAudioSink *sink = m_pSink;
        run_on_audio_thread([sink]() {
            sink->stop();
            /* The sound server's thread may still report a state change of
             * the stream it just stopped; deleting the sink at once let such
             * a late report land on freed memory. */
            if (QThread::currentThread()->eventDispatcher())
            {
                ++g_nRetiredSinks;
                QTimer::singleShot(kSinkDeleteDelayMs, sink, [sink]() {
                    --g_nRetiredSinks;
                    delete sink;
                });
            }
            else
                delete sink; /* no audio thread any more (the process is ending) */
        });
        m_pSink = nullptr;
    }
    m_pBuffer = nullptr;
    m_bInited = false;
}

bool CQAudioPlay::setVolume(int level)
{
    QMutexLocker locker(&m_mutex);
    if (!m_pSink) {
        return false;
    }
    double factor = level / 255.0;
    if (factor < 0.0) {
        factor = 0.0;
    } else if (factor > 1.0) {
        factor = 1.0;
    }
    log_print(LOG_DBG, "%s, volume=%d, db=%f\r\n", "setVolume", level, factor);
    QAudioSink *sink = m_pSink;
    run_on_audio_thread([sink, factor]() { sink->setVolume(factor); });
    return true;
}

int CQAudioPlay::getVolume()
{
    QMutexLocker locker(&m_mutex);
    if (!m_pSink) {
        return 0;
    }
    QAudioSink *sink = m_pSink;
    double volume = 0.0;
    run_on_audio_thread([sink, &volume]() { volume = sink->volume(); });
    return (int)(volume * 255.0);
}

bool CQAudioPlay::playAudio(const uint8_t *data, int length)
{
    QMutexLocker locker(&m_mutex);
    if (!m_bInited || !m_pBuffer || !m_pSink || !data || length <= 0) {
        return false;
    }
    const qint64 frameBytes = (qint64)m_nChannels * 2;
    const char *p = (const char *)data;
    qint64 remaining = length;
    uint32_t lastProgress = sys_os_get_ms();
    QAudioSink *sink = m_pSink;
    QIODevice *buffer = m_pBuffer;
    while (remaining > 0) {
        /* The sink is asked and fed on its own thread only: when the sound
         * server goes away, Qt tears the stream down there, and a query from
         * this thread at that moment would hit a stream already gone. The
         * push device takes whatever it is given and the server drops what
         * does not fit, so never offer more than there is room for. */
        qint64 n = 0;
        run_on_audio_thread([&]() {
            if (sink->error() != QAudio::NoError || sink->state() == QAudio::StoppedState) {
                n = -1;
                return;
            }
            qint64 room = sink->bytesFree();
            room -= room % frameBytes;
            if (room > 0) {
                n = buffer->write(p, remaining < room ? remaining : room);
            }
        });
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            if ((uint32_t)(sys_os_get_ms() - lastProgress) > kStallMs) {
                return false;
            }
            nap(kFullWaitNs);
            continue;
        }
        lastProgress = sys_os_get_ms();
        p += n;
        remaining -= n;
    }
    return true;
}
