/* Player core: clocks, decoding on the delivering thread, the two frame
 * queues and the video and audio threads. */
#include "video_player.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <QCoreApplication>

extern "C" {
#include "media_codec.h"
#include "sys_log.h"
#include "sys_os.h"
}

#include "audio_decoder.h"
#include "audio_play.h"
#include "audio_play_qt.h"
#include "video_decoder.h"
#include "video_render.h"
#include "video_render_sdl.h"

namespace {

/* Queue depth past which the oldest picture is dropped / audio holds up the
 * delivering thread. */
const int kQueueLimit = 9;
/* Silence written when no audio frame is waiting. */
const int kSilenceBytes = 1024;
const uint8_t kSilence[kSilenceBytes] = {0};
/* Idle waits while nothing is queued: bounded so a lost wake-up costs at
 * most this much latency. */
const int64_t kIdleWaitUs = 100000;
/* Shortest interval at which an unchanged picture is drawn again. */
const int64_t kMinRepeatUs = 20000;
/* Receive-to-present samples kept for the benchmarks. */
const size_t kLatencySamples = 4096;

/* Early/late windows of the audio sync, microseconds. */
const int32_t kSyncMin = 200000;
const int32_t kSyncMax = 180000000;

/* A clock's presentation time in microseconds: what the decoders get as pts. */
inline int64_t clockPts(const MediaClock &c)
{
    return (int64_t)(uint32_t)c.tv.tv_sec * 1000000 + c.tv.tv_usec;
}

inline uint64_t packSize(QSize s)
{
    return ((uint64_t)(uint32_t)s.width() << 32) | (uint32_t)s.height();
}

inline QSize unpackSize(uint64_t v)
{
    return QSize((int)(int32_t)(uint32_t)(v >> 32), (int)(int32_t)(uint32_t)v);
}

/* The arrival time of a picture rides in the frame's opaque field, tagged so
 * that "no mark" (0) and a tick of 0 differ. */
inline void *packMark(uint32_t ms)
{
    return (void *)(uintptr_t)(((uint64_t)1 << 32) | ms);
}

inline bool unpackMark(void *opaque, uint32_t *ms)
{
    uint64_t v = (uint64_t)(uintptr_t)opaque;
    if (!(v >> 32)) {
        return false;
    }
    *ms = (uint32_t)v;
    return true;
}

} // namespace

void VideoDecoderCallback(AVFrame *frame, void *userdata)
{
    static_cast<CVideoPlayer *>(userdata)->onVideoFrame(frame);
}

void AudioDecoderCallback(AVFrame *frame, void *userdata)
{
    static_cast<CVideoPlayer *>(userdata)->onAudioFrame(frame);
}

void *VideoPlayThread(void *argv)
{
    static_cast<CVideoPlayer *>(argv)->videoPlayThread();
    return nullptr;
}

void *AudioPlayThread(void *argv)
{
    static_cast<CVideoPlayer *>(argv)->audioPlayThread();
    return nullptr;
}

CVideoPlayer::CVideoPlayer(QObject *parent)
    : QObject(parent)
    , m_bVideoInited(false)
    , m_bAudioInited(false)
    , m_pVideoDecoder(nullptr)
    , m_pAudioDecoder(nullptr)
    , m_pVideoRender(nullptr)
    , m_pAudioPlay(nullptr)
    , m_bPlaying(false)
    , m_bPaused(false)
    , m_nWindowId(0)
    , m_nNextWindowId(0)
    , m_bWindowChanged(false)
    , m_size(packSize(QSize()))
    , m_bSizeChanged(false)
    , m_nRenderMode(0)
    , m_nHWDecoding(0)
    , m_nDstVideoFmt(AV_PIX_FMT_YUV420P)
    , m_bSnapshot(false)
    , m_nSnapVideoFmt(VIDEO_FMT_BGR24)
    , m_nVideoCodec(0)
    , m_nAudioCodec(0)
    , m_nSamplerate(0)
    , m_nChannels(0)
    , m_nBitPerSample(0)
    , m_pSnapFrame(nullptr)
    , m_pRenderFrame(nullptr)
    , m_bRecording(false)
    , m_bParamSetsWritten(false)
    , m_pAviCtx(nullptr)
    , m_pRecordMutex(sys_os_create_mutex())
    , m_pAudioMutex(nullptr)
    , m_bAudioThread(false)
    , m_hAudioThread(0)
    , m_pVideoMutex(nullptr)
    , m_bVideoThread(false)
    , m_hVideoThread(0)
    , m_nLastAudioPts(AV_NOPTS_VALUE)
    , m_nLastAudioMs(0)
    , m_bAudioOutputOk(false)
    , m_bStopping(false)
    , m_nVideoWidth(0)
    , m_nVideoHeight(0)
    , m_fFrameRate(0.0)
    , m_nVideoDepth(0)
    , m_nAudioDepth(0)
    , m_nFramesReceived(0)
    , m_nFramesDecoded(0)
    , m_nFramesDrawn(0)
    , m_nFramesDropped(0)
    , m_nFramesRepeated(0)
    , m_nAudioFrames(0)
    , m_nAudioSilenceBytes(0)
    , m_nNextAudioPts(AV_NOPTS_VALUE)
    , m_nLastRecvTs(0)
    , m_nLastRecvMs(0)
    , m_bRecvSeen(false)
    , m_nRecvMarkPos(0)
    , m_nLatencyPos(0)
{
    qRegisterMetaType<AVFrame *>("AVFrame*");
    memset(&m_paramSets, 0, sizeof(m_paramSets));
    memset(&m_audioClock, 0, sizeof(m_audioClock));
    memset(&m_videoClock, 0, sizeof(m_videoClock));
    for (RecvMark &m : m_recvMarks) {
        m.pts = AV_NOPTS_VALUE;
        m.ms = 0;
    }
}

CVideoPlayer::~CVideoPlayer()
{
    CVideoPlayer::close();
    sys_os_destroy_sig_mutex(m_pRecordMutex);
    m_pRecordMutex = nullptr;
}

bool CVideoPlayer::open(QString fileName, WId hWnd)
{
    m_sFileName = fileName;
    m_nWindowId = hWnd;
    return true;
}

void CVideoPlayer::close()
{
    closeVideo();
    closeAudio();
    av_frame_free(&m_pSnapFrame);
    av_frame_free(&m_pRenderFrame);
    stopRecord();
}

bool CVideoPlayer::seek(int pos)
{
    return false;
}

bool CVideoPlayer::isPlaying()
{
    return m_bPlaying;
}

bool CVideoPlayer::isPaused()
{
    return m_bPaused;
}

void CVideoPlayer::setVolume(int volume)
{
    /* The output is created on the delivering thread once audio is found;
     * m_bAudioInited is set only after it exists. */
    if (m_bAudioInited && m_pAudioPlay) {
        m_pAudioPlay->setVolume(volume);
    }
}

void CVideoPlayer::snapshot(int videofmt)
{
    m_nSnapVideoFmt = videofmt;
    m_bSnapshot = true;
}

bool CVideoPlayer::isRecording()
{
    return m_bRecording;
}

bool CVideoPlayer::onRecord()
{
    return false;
}

unsigned int CVideoPlayer::getVideoClock()
{
    return 1000;
}

unsigned int CVideoPlayer::getAudioClock()
{
    return 1000;
}

void CVideoPlayer::setWindow(WId hWnd)
{
    m_nNextWindowId = hWnd;
    m_bWindowChanged = true;
}

void CVideoPlayer::setWindowSize(QSize size)
{
    m_size = packSize(size);
    m_bSizeChanged = true;
}

int64_t CVideoPlayer::getElapse()
{
    return 0;
}

int64_t CVideoPlayer::getDuration()
{
    return 0;
}

int CVideoPlayer::getVideoCodec()
{
    return m_nVideoCodec;
}

int CVideoPlayer::getAudioCodec()
{
    return m_nAudioCodec;
}

void CVideoPlayer::setAuthInfo(QString acct, QString pass)
{
    m_acct = acct;
    m_pass = pass;
}

void CVideoPlayer::setRenderMode(int mode)
{
    m_nRenderMode = mode;
}

void CVideoPlayer::setHWDecoding(int hw)
{
    m_nHWDecoding = hw;
}

int CVideoPlayer::getVideoWidth()
{
    return m_bVideoInited ? m_nVideoWidth.load() : 0;
}

int CVideoPlayer::getVideoHeight()
{
    return m_bVideoInited ? m_nVideoHeight.load() : 0;
}

double CVideoPlayer::getFrameRate()
{
    return m_bVideoInited ? m_fFrameRate.load() : 0.0;
}

int CVideoPlayer::getSampleRate()
{
    return m_nSamplerate;
}

int CVideoPlayer::getChannels()
{
    return m_nChannels;
}

/* ---- threads: start, wake, end ---- */

/* The handle is marked before the thread exists, so a thread that ends at
 * once cannot leave a stale handle behind for closeVideo/closeAudio. */
bool CVideoPlayer::startThread(std::atomic<uint64_t> &handle, void *(*fn)(void *))
{
    handle = 1;
    uint64_t h = sys_os_create_thread(fn, this);
    if (h == 0) {
        handle = 0;
        return false;
    }
    uint64_t starting = 1;
    handle.compare_exchange_strong(starting, h);
    return true;
}

void CVideoPlayer::waitThreadEnd(std::atomic<uint64_t> &handle)
{
    while (handle.load() != 0) {
        usleep(10000);
    }
}

void CVideoPlayer::freeQueue(void *mutex, std::list<AVFrame *> &queue)
{
    sys_os_mutex_enter(mutex);
    for (AVFrame *f : queue) {
        av_frame_free(&f);
    }
    queue.clear();
    sys_os_mutex_leave(mutex);
}

bool CVideoPlayer::videoWait(int64_t us, bool untilFrame)
{
    std::unique_lock<std::mutex> lk(m_wakeMutex);
    m_videoWake.wait_for(lk, std::chrono::microseconds(us), [&] {
        return !m_bVideoThread || (untilFrame && m_nVideoDepth > 0);
    });
    return m_bVideoThread && untilFrame && m_nVideoDepth > 0;
}

bool CVideoPlayer::audioWait(int64_t us, bool untilFrame)
{
    std::unique_lock<std::mutex> lk(m_wakeMutex);
    m_audioWake.wait_for(lk, std::chrono::microseconds(us), [&] {
        return !m_bAudioThread || (untilFrame && m_nAudioDepth > 0);
    });
    return m_bAudioThread && untilFrame && m_nAudioDepth > 0;
}

/* ---- opening and closing the streams ---- */

bool CVideoPlayer::openVideo(enum AVCodecID codec, uint8_t *extradata, int extradataSize)
{
    if (m_bVideoInited) {
        return true;
    }
    /* A decoder left by a failed attempt is replaced, not reused. */
    delete m_pVideoDecoder;
    m_pVideoDecoder = new CVideoDecoder();
    bool ok = m_pVideoDecoder->init(codec, extradata, extradataSize, m_nHWDecoding);
    if (ok) {
        m_pVideoDecoder->setCallback(VideoDecoderCallback, this);
        if (!m_pVideoMutex) {
            m_pVideoMutex = sys_os_create_mutex();
        }
        m_bVideoThread = true;
        if (!startThread(m_hVideoThread, VideoPlayThread)) {
            m_bVideoThread = false;
        }
    }
    m_nVideoCodec = to_video_codec(codec);
    m_bVideoInited = ok;
    return ok;
}

bool CVideoPlayer::openVideo(int codec, uint8_t *extradata, int extradataSize)
{
    return openVideo(to_video_avcodecid(codec), extradata, extradataSize);
}

bool CVideoPlayer::openAudio(enum AVCodecID codec, int samplerate, int channels, int bitPerSample)
{
    if (m_bAudioInited) {
        return true;
    }
    delete m_pAudioDecoder;
    m_pAudioDecoder = new CAudioDecoder();
    bool ok = m_pAudioDecoder->init(codec, samplerate, channels, bitPerSample);
    m_nAudioCodec = to_audio_codec(codec);
    m_nSamplerate = samplerate;
    m_nChannels = channels;
    m_nBitPerSample = bitPerSample;
    if (ok) {
        m_pAudioDecoder->setCallback(AudioDecoderCallback, this);
        CQAudioPlay *out = new CQAudioPlay();
        m_bAudioOutputOk = out->startPlay(samplerate, channels);
        m_pAudioPlay = out;
        if (!m_pAudioMutex) {
            m_pAudioMutex = sys_os_create_mutex();
        }
        m_bAudioThread = true;
        if (!startThread(m_hAudioThread, AudioPlayThread)) {
            m_bAudioThread = false;
        }
    }
    m_bAudioInited = ok;
    return ok;
}

bool CVideoPlayer::openAudio(int codec, int samplerate, int channels, int bitPerSample)
{
    return openAudio(to_audio_avcodecid(codec), samplerate, channels, bitPerSample);
}

void CVideoPlayer::closeVideo()
{
    m_bVideoThread = false;
    {
        std::lock_guard<std::mutex> lk(m_wakeMutex);
    }
    m_videoWake.notify_all();
    waitThreadEnd(m_hVideoThread);

    delete m_pVideoDecoder;
    m_pVideoDecoder = nullptr;
    /* The video thread releases the renderer it made; one is left here only
     * when that thread never ran. */
    delete m_pVideoRender;
    m_pVideoRender = nullptr;
    if (m_pVideoMutex) {
        freeQueue(m_pVideoMutex, m_videoQueue);
        sys_os_destroy_sig_mutex(m_pVideoMutex);
        m_pVideoMutex = nullptr;
    }
    m_nVideoDepth = 0;
    m_bVideoInited = false;
    m_nVideoWidth = 0;
    m_nVideoHeight = 0;
    m_fFrameRate = 0.0;
}

void CVideoPlayer::closeAudio()
{
    m_bAudioThread = false;
    {
        std::lock_guard<std::mutex> lk(m_wakeMutex);
    }
    m_audioWake.notify_all();
    waitThreadEnd(m_hAudioThread);

    m_bAudioInited = false;
    delete m_pAudioDecoder;
    m_pAudioDecoder = nullptr;
    delete m_pAudioPlay;
    m_pAudioPlay = nullptr;
    m_bAudioOutputOk = false;
    if (m_pAudioMutex) {
        freeQueue(m_pAudioMutex, m_audioQueue);
        sys_os_destroy_sig_mutex(m_pAudioMutex);
        m_pAudioMutex = nullptr;
    }
    m_nAudioDepth = 0;
}

/* ---- units in ---- */

void CVideoPlayer::playVideo(uint8_t *data, int len, uint32_t ts)
{
    if (m_bRecording) {
        sys_os_mutex_enter(m_pRecordMutex);
        recordVideo(data, len);
        sys_os_mutex_leave(m_pRecordMutex);
    }

    updateClock(&m_videoClock, ts, getVideoClock());
    int64_t pts = clockPts(m_videoClock);

    /* All units of one picture share its timestamp: a new timestamp is a
     * new picture received. Its arrival is remembered by pts so the video
     * thread can measure receive-to-present. */
    if (!m_bRecvSeen || ts != m_nLastRecvTs) {
        m_bRecvSeen = true;
        m_nLastRecvTs = ts;
        m_nLastRecvMs = sys_os_get_ms();
        m_nFramesReceived++;
        m_recvMarks[m_nRecvMarkPos].pts = pts;
        m_recvMarks[m_nRecvMarkPos].ms = m_nLastRecvMs;
        m_nRecvMarkPos = (m_nRecvMarkPos + 1) % (int)(sizeof(m_recvMarks) / sizeof(m_recvMarks[0]));
    }

    if (m_bVideoInited) {
        m_pVideoDecoder->decode(data, len, pts);
    }
}

void CVideoPlayer::playAudio(uint8_t *data, int len, uint32_t ts)
{
    if (m_bRecording) {
        sys_os_mutex_enter(m_pRecordMutex);
        recordAudio(data, len);
        sys_os_mutex_leave(m_pRecordMutex);
    }

    updateClock(&m_audioClock, ts, getAudioClock());

    if (m_bAudioInited) {
        m_pAudioDecoder->decode(data, len, clockPts(m_audioClock));
    }
}

void CVideoPlayer::updateClock(MediaClock *clock, uint32_t ts, int frequency)
{
    if (ts == 0 || frequency <= 0) {
        return;
    }
    if (clock->tv.tv_sec == 0 && clock->tv.tv_usec == 0) {
        clock->lastTs = ts;
        gettimeofday(&clock->tv, nullptr);
    }

    /* The signed difference turns a wrap of the 32-bit timestamp into a
     * small step; an older timestamp moves the clock back. */
    double delta = (double)(int32_t)(ts - clock->lastTs) / frequency;
    int64_t sec = (uint32_t)clock->tv.tv_sec;
    int64_t usec = clock->tv.tv_usec;
    if (delta >= 0) {
        uint32_t whole = (uint32_t)delta;
        sec += whole;
        usec += (int)((delta - whole) * 1000000);
        if (usec > 999999) {
            usec -= 1000000;
            sec += 1;
        }
    } else {
        double d = -delta;
        uint32_t whole = (uint32_t)d;
        sec -= whole;
        usec -= (int)((d - whole) * 1000000);
        if (usec < 0) {
            usec += 1000000;
            sec -= 1;
        }
    }
    clock->lastTs = ts;
    clock->tv.tv_sec = (uint32_t)sec;
    clock->tv.tv_usec = (uint32_t)usec;
}

/* ---- decoded frames in ---- */

void CVideoPlayer::onVideoFrame(AVFrame *frame)
{
    m_nFramesDecoded++;
    if (m_pVideoDecoder) {
        m_nVideoWidth = m_pVideoDecoder->getWidth();
        m_nVideoHeight = m_pVideoDecoder->getHeight();
        m_fFrameRate = m_pVideoDecoder->getFrameRate();
    }

    if (m_bSnapshot && doSnapshot(frame)) {
        m_bSnapshot = false;
    }

    AVFrame *queued = nullptr;
    if (frame->format != m_nDstVideoFmt) {
        if (!initFrame(m_pRenderFrame, frame->width, frame->height, m_nDstVideoFmt)) {
            return;
        }
        /* The previous picture converted here may still be queued or on
         * screen, sharing these buffers: write into fresh ones then. */
        if (av_frame_make_writable(m_pRenderFrame) < 0) {
            return;
        }
        if (!convertFrame(frame, m_pRenderFrame)) {
            return;
        }
        queued = av_frame_clone(m_pRenderFrame);
    } else {
        queued = av_frame_clone(frame);
    }
    if (!queued) {
        return;
    }

    queued->opaque = nullptr;
    for (const RecvMark &m : m_recvMarks) {
        if (m.pts == frame->pts && frame->pts != AV_NOPTS_VALUE) {
            queued->opaque = packMark(m.ms);
            break;
        }
    }

    AVFrame *dropped = nullptr;
    sys_os_mutex_enter(m_pVideoMutex);
    if ((int)m_videoQueue.size() > kQueueLimit) {
        dropped = m_videoQueue.front();
        m_videoQueue.pop_front();
    }
    m_videoQueue.push_back(queued);
    m_nVideoDepth = (int)m_videoQueue.size();
    sys_os_mutex_leave(m_pVideoMutex);

    if (dropped) {
        av_frame_free(&dropped);
        m_nFramesDropped++;
    }
    {
        std::lock_guard<std::mutex> lk(m_wakeMutex);
    }
    m_videoWake.notify_one();
}

void CVideoPlayer::onAudioFrame(AVFrame *frame)
{
    /* Without a running audio thread nothing would drain the queue. */
    if (!m_bAudioThread) {
        return;
    }
    AVFrame *queued = av_frame_clone(frame);
    if (!queued) {
        return;
    }
    /* One payload carries several AAC frames but one time stamp, which the
     * decoder gives to the first of them only. The others follow it
     * sample-exactly; without their times the video thread would find "no
     * audio position" most of the time and never keep step with the sound. */
    int rate = frame->sample_rate > 0 ? frame->sample_rate : m_nSamplerate.load();
    if (queued->pts == AV_NOPTS_VALUE) {
        queued->pts = m_nNextAudioPts;
    }
    m_nNextAudioPts = (queued->pts != AV_NOPTS_VALUE && rate > 0)
                          ? queued->pts + (int64_t)queued->nb_samples * 1000000 / rate
                          : AV_NOPTS_VALUE;

    /* Audio is not dropped: a full queue holds up the delivering thread.
     * A player being stopped lets go at once so the source can end. */
    while (m_bAudioThread && !m_bStopping && m_nAudioDepth > kQueueLimit) {
        usleep(10000);
    }

    sys_os_mutex_enter(m_pAudioMutex);
    m_audioQueue.push_back(queued);
    m_nAudioDepth = (int)m_audioQueue.size();
    sys_os_mutex_leave(m_pAudioMutex);

    {
        std::lock_guard<std::mutex> lk(m_wakeMutex);
    }
    m_audioWake.notify_one();
}

/* ---- the video thread ---- */

bool CVideoPlayer::initVideoRender(int width, int height)
{
    /* No window, nothing to wrap: the picture is paced but not drawn. */
    if (m_nWindowId == 0) {
        return false;
    }
    CSDLVideoRender *render = new CSDLVideoRender();
    m_pVideoRender = render;
    return render->init((uint64_t)m_nWindowId, width, height, VIDEO_FMT_YUV420P);
}

void CVideoPlayer::notePresented(AVFrame *frame)
{
    m_nFramesDrawn++;
    uint32_t recvMs;
    if (!unpackMark(frame->opaque, &recvMs)) {
        return;
    }
    LatencyMark mark = {recvMs, sys_os_get_ms()};
    std::lock_guard<std::mutex> lk(m_statsMutex);
    if (m_latencies.size() < kLatencySamples) {
        m_latencies.push_back(mark);
    } else {
        m_latencies[m_nLatencyPos] = mark;
        m_nLatencyPos = (m_nLatencyPos + 1) % kLatencySamples;
    }
}

/* How far the picture lies ahead of the sound being played: 1 early,
 * -1 late, 0 in step or unrelated. Before any audio was played: 0. */
static int syncState(int64_t framePts, int64_t lastAudioPts, uint32_t lastAudioMs)
{
    if (lastAudioPts == AV_NOPTS_VALUE || framePts == AV_NOPTS_VALUE) {
        return 0;
    }
    uint32_t now = sys_os_get_ms();
    int32_t diff = (int32_t)((uint32_t)framePts - (uint32_t)lastAudioPts -
                             (uint32_t)(now - lastAudioMs) * 1000u);
    if (diff >= kSyncMin && diff <= kSyncMax) {
        return 1;
    }
    if (diff <= -kSyncMin && diff >= -kSyncMax) {
        return -1;
    }
    return 0;
}

void CVideoPlayer::videoPlayThread()
{
    AVFrame *last = nullptr;
    uint32_t prevTick = 0;
    int64_t prevSleep = 0;

    /* While the first key frame is still on its way, so that its picture
     * is not held up by the renderer driver's probe. */
    if (m_nWindowId != 0) {
        CSDLVideoRender::prepareDriver();
    }

    while (m_bVideoThread) {
        AVFrame *cur = nullptr;
        sys_os_mutex_enter(m_pVideoMutex);
        int n = (int)m_videoQueue.size();
        if (n >= 1) {
            cur = m_videoQueue.front();
            m_videoQueue.pop_front();
        }
        m_nVideoDepth = (int)m_videoQueue.size();
        sys_os_mutex_leave(m_pVideoMutex);

        bool repeat = (cur == nullptr);
        if (repeat) {
            cur = last;
        }
        if (!cur) {
            videoWait(kIdleWaitUs, true);
            continue;
        }
        if (m_bWindowChanged.exchange(false)) {
            /* The old window may be gone already; its wrapper goes first. */
            delete m_pVideoRender;
            m_pVideoRender = nullptr;
            m_nWindowId = m_nNextWindowId;
        }
        if (!m_pVideoRender) {
            initVideoRender(cur->width, cur->height);
        }
        if (cur->format != m_nDstVideoFmt) {
            if (!repeat) {
                av_frame_free(&cur);
            }
            continue;
        }

        /* A picture shown again has fallen behind the sound by nature;
         * comparing it would make the loop redraw without pause. */
        int sync = repeat ? 0 : syncState(cur->pts, m_nLastAudioPts, m_nLastAudioMs);

        if (m_pVideoRender) {
            if (m_bSizeChanged.exchange(false)) {
                m_pVideoRender->setWindowSize(unpackSize(m_size));
            }
            if (m_pVideoRender->render(cur, m_nRenderMode)) {
                if (repeat) {
                    m_nFramesRepeated++;
                } else {
                    notePresented(cur);
                }
            }
        }

        if (n > 1) {
            av_frame_free(&cur);
            av_frame_free(&last);
        } else if (cur != last) {
            av_frame_free(&last);
            last = cur;
        }

        int64_t interval;
        if (sync > 0) {
            interval = 100000;
        } else if (sync < 0) {
            interval = 0;
        } else {
            float fps = (float)m_fFrameRate.load();
            interval = fps != 0.0f ? (int64_t)(1000.0f / fps * 1000.0f) : 33333;
        }
        /* A stream announcing an absurd rate must not turn showing the same
         * picture again into a busy loop. */
        if (repeat && interval < kMinRepeatUs) {
            interval = kMinRepeatUs;
        }

        /* The time since the previous tick includes the previous sleep, so
         * drawing and queue waits come off the next sleep. While the queue
         * is empty the wait ends early for a new picture, and pacing starts
         * afresh from it. */
        uint32_t now = sys_os_get_ms();
        int64_t sleep;
        if (prevTick == 0) {
            sleep = interval;
        } else {
            sleep = prevSleep - (int64_t)(uint32_t)((now - prevTick) * 1000u) + interval;
            if (sleep <= 999) {
                sleep = 0;
            }
        }
        prevSleep = sleep;
        prevTick = now;
        if (sleep > 0 && videoWait(sleep, repeat)) {
            prevTick = 0;
        }
    }

    av_frame_free(&last);
    delete m_pVideoRender;
    m_pVideoRender = nullptr;
    m_hVideoThread = 0;
}

/* ---- the audio thread ---- */

void CVideoPlayer::audioPlayThread()
{
    bool played = false;   /* a frame of the stream went out: silence is a gap now */
    while (m_bAudioThread) {
        AVFrame *frame = nullptr;
        sys_os_mutex_enter(m_pAudioMutex);
        if (!m_audioQueue.empty()) {
            frame = m_audioQueue.front();
            m_audioQueue.pop_front();
        }
        m_nAudioDepth = (int)m_audioQueue.size();
        sys_os_mutex_leave(m_pAudioMutex);

        bool output = m_pAudioPlay && m_bAudioOutputOk;
        if (!frame) {
            /* An output paces the loop by blocking while its buffer is full;
             * without one (or when it discards), wait for the next frame. */
            if (!output || !m_pAudioPlay->playAudio(kSilence, kSilenceBytes)) {
                audioWait(kIdleWaitUs, true);
            } else if (played) {
                /* The sound ran ahead of the stream: a gap the listener hears. */
                m_nAudioSilenceBytes += kSilenceBytes;
            }
            continue;
        }

        played = true;
        m_nLastAudioMs = sys_os_get_ms();
        m_nLastAudioPts = frame->pts;

        int channels = m_nChannels;
        int64_t bytes = (int64_t)frame->nb_samples * channels * 2;
        /* Packed samples live in plane 0; never read past it. */
        bytes = std::min<int64_t>(bytes, frame->linesize[0]);
        if (!output || bytes <= 0 || !m_pAudioPlay->playAudio(frame->data[0], (int)bytes)) {
            int rate = m_nSamplerate > 0 ? m_nSamplerate.load() : 48000;
            audioWait((int64_t)frame->nb_samples * 1000000 / rate, false);
        }
        m_nAudioFrames++;
        av_frame_free(&frame);
    }
    m_hAudioThread = 0;
}

/* ---- benchmark records ---- */

PlayerStats CVideoPlayer::getStats()
{
    PlayerStats s;
    s.framesReceived = m_nFramesReceived;
    s.framesDecoded = m_nFramesDecoded;
    s.framesDrawn = m_nFramesDrawn;
    s.framesDropped = m_nFramesDropped;
    s.framesRepeated = m_nFramesRepeated;
    s.audioFrames = m_nAudioFrames;
    s.audioSilenceBytes = m_nAudioSilenceBytes;
    s.audioQueued = m_nAudioDepth;
    s.videoQueued = m_nVideoDepth;
    return s;
}

std::vector<LatencyMark> CVideoPlayer::getLatencyRecord()
{
    std::lock_guard<std::mutex> lk(m_statsMutex);
    std::vector<LatencyMark> out;
    out.reserve(m_latencies.size());
    for (size_t i = 0; i < m_latencies.size(); i++) {
        out.push_back(m_latencies[(m_nLatencyPos + i) % m_latencies.size()]);
    }
    return out;
}

std::vector<uint32_t> CVideoPlayer::getLatencies()
{
    std::vector<uint32_t> out;
    for (const LatencyMark &m : getLatencyRecord()) {
        out.push_back(m.presentedMs - m.receivedMs);
    }
    return out;
}
