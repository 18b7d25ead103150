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
#include "media_parse.h"
#include "sys_log.h"
#include "sys_os.h"
}

#include "audio_decoder.h"
#include "recorder.h"
#include "audio_play.h"
#include "audio_play_qt.h"
#include "video_decoder.h"
#include "video_render.h"
#include "video_render_sdl.h"

namespace {

/* Decoded sound held for the audio thread: several seconds, so that an
 * output that stalls loses sound only to the catch-up, which counts it. */
const int kAudioFrames = 256;
/* Compressed units waiting for a decode thread. */
const int kVideoUnits = 600;
const int64_t kVideoUnitBytes = 48 * 1024 * 1024;
const int kAudioUnits = 600;
const int64_t kAudioUnitBytes = 4 * 1024 * 1024;
/* How long decoded pictures wait for room while the first is being shown. */
const int64_t kFirstPictureWaitUs = 1000000;
/* A present thread with nothing to show looks again after this long. */
const int64_t kIdleWaitUs = 20000;
/* Receive-to-present samples kept for the benchmarks. */
const size_t kLatencySamples = 4096;

/* Sync: a picture within one frame interval of the clock is in step;
 * the interval is taken between these bounds. Below 40 ms the play head's
 * own unevenness (as read from a sound server) passed for
 * pictures out of step at 50 and 60 frames a second: their interval
 * flipped between none and two, and pictures went by unseen. Beyond
 * kNoSyncUs the clocks are unrelated (a source that restarted) and
 * pictures keep their own pace. A schedule behind by more than kSyncMaxUs
 * starts afresh. */
const int64_t kSyncMinUs = 40000;
const int64_t kSyncMaxUs = 100000;
const int64_t kNoSyncUs = 10000000;
/* A frame interval longer than this is a pause: fall back to the nominal. */
const int64_t kMaxFrameUs = 1000000;
/* Without sound, pictures are due this long after the earliest arrival
 * (relative to their positions) of the last one to two kArrivalWindowUs:
 * the pictures that come in a steady stream are shown at once, and a
 * late one (a key frame, which takes longer to send) is shown as it
 * comes instead of holding every other picture back as far. */
const int64_t kArrivalDelayUs = 15000;
const int64_t kArrivalWindowUs = 1000000;
/* Above this many pixels a picture is decoded on several frame threads. */
const int kFrameThreadPixels = 1920 * 1088;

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
    , m_pRecorder(nullptr)
    , m_videoPackets(kVideoUnits, kVideoUnitBytes)
    , m_audioPackets(kAudioUnits, kAudioUnitBytes)
    , m_videoFrames(kPictureQueue)
    , m_audioFrames(kAudioFrames)
    , m_nLastAudioPts(AV_NOPTS_VALUE)
    , m_bAudioOutputOk(false)
    , m_nVolume(-1)
    , m_bShowPictures(true)
    , m_bHardware(false)
    , m_bFirstPresented(false)
    , m_nVideoWidth(0)
    , m_nVideoHeight(0)
    , m_fFrameRate(0.0)
    , m_bThreadingChosen(false)
    , m_bFrameThreads(false)
    , m_nAudioLiveEnd(AV_NOPTS_VALUE)
    , m_nAudioLagUs(0)
    , m_nAudioHeldUs(-1)
    , m_nFramesReceived(0)
    , m_nFramesDecoded(0)
    , m_nFramesDrawn(0)
    , m_nFramesDropped(0)
    , m_nFramesRepeated(0)
    , m_nFramesLate(0)
    , m_nUnitsDropped(0)
    , m_nAudioFrames(0)
    , m_nAudioSilenceBytes(0)
    , m_nAudioUnderruns(0)
    , m_nAudioReopened(0)
    , m_nAudioDroppedLive(0)
    , m_nAudioDroppedUs(0)
    , m_nNextAudioPts(AV_NOPTS_VALUE)
    , m_nLastRecvTs(0)
    , m_nLastRecvMs(0)
    , m_bRecvSeen(false)
    , m_pRecvPacket(av_packet_alloc())
    , m_nRecvMarkPos(0)
    , m_nLatencyPos(0)
{
    qRegisterMetaType<AVFrame *>("AVFrame*");
    m_pRecorder = new Recorder([this](RecordStreams *s) { onRecord(s); },
                               [this](int error, const QString &detail) { emit recordFailed(error, detail); });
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
    av_packet_free(&m_pRecvPacket);
    delete m_pRecorder;
    m_pRecorder = nullptr;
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
    /* The output object is made on the delivering thread once audio is
     * found (m_bAudioInited is set only after it exists) and started on
     * the audio thread, which puts the level kept here on it; until then
     * the level is only kept, never waiting for a start under way. */
    std::lock_guard<std::mutex> lk(m_volumeMutex);
    m_nVolume = volume;
    if (m_bAudioInited && m_pAudioPlay && m_bAudioOutputOk) {
        m_pAudioPlay->setVolume(volume);
    }
}

void CVideoPlayer::snapshot(int videofmt)
{
    m_nSnapVideoFmt = videofmt;
    m_bSnapshot = true;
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

void CVideoPlayer::redrawPicture()
{
    m_bRedraw = true;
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

void CVideoPlayer::showPictures(bool show)
{
    m_bShowPictures = show;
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
    m_nVideoCodec = to_video_codec(codec);
    if (ok) {
        m_pVideoDecoder->setCallback(VideoDecoderCallback, this);
        m_bHardware = m_pVideoDecoder->isHardware();
        m_bThreadingChosen = false;
        m_bFrameThreads = false;
        m_bFirstPresented = false;
        m_videoPackets.start();
        m_videoFrames.start();
        /* The present thread first: the decode thread asks whether it runs. */
        m_videoThread.start("video-present", [this] { videoPlayThread(); });
        m_videoDecodeThread.start("video-decode", [this] { videoDecodeLoop(); });
    }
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
        /* The output is started by the audio thread, not here: a sound
         * server takes its time to set up a stream (seconds when it is
         * busy or does not answer, and the cells of a wall wait in turn on
         * the process's one audio-out thread), and this thread delivers
         * the pictures too. Nothing else waits for the output to play:
         * pictures keep their own pace until the sound is heard. */
        m_pAudioPlay = new CQAudioPlay();
        m_audioPackets.start();
        m_audioFrames.start();
        m_audioDecodeThread.start("audio-decode", [this] { audioDecodeLoop(); });
        m_audioThread.start("audio-feed", [this, samplerate, channels] {
            startOutput(samplerate, channels);
            audioPlayThread();
        });
    }
    m_bAudioInited = ok;
    return ok;
}

/* Audio thread, before it feeds anything: the level asked for before the
 * output existed goes on it before its first sound (a muted cell stays
 * silent from the start). */
void CVideoPlayer::startOutput(int samplerate, int channels)
{
    const bool ok = m_pAudioPlay->startPlay(samplerate, channels);
    std::lock_guard<std::mutex> lk(m_volumeMutex);
    m_bAudioOutputOk = ok;
    if (ok && m_nVolume >= 0) {
        m_pAudioPlay->setVolume(m_nVolume);
    }
}

bool CVideoPlayer::openAudio(int codec, int samplerate, int channels, int bitPerSample)
{
    return openAudio(to_audio_avcodecid(codec), samplerate, channels, bitPerSample);
}

void CVideoPlayer::closeVideo()
{
    m_videoPackets.abort();
    m_videoFrames.abort();
    m_videoDecodeThread.join();
    m_videoThread.join();

    m_bVideoInited = false;
    delete m_pVideoDecoder;
    m_pVideoDecoder = nullptr;
    /* The video thread releases the renderer it made; one is left here only
     * when that thread never ran. */
    delete m_pVideoRender;
    m_pVideoRender = nullptr;
    m_videoPackets.flush();
    m_videoFrames.flush();
    m_nVideoWidth = 0;
    m_nVideoHeight = 0;
    m_fFrameRate = 0.0;
}

void CVideoPlayer::closeAudio()
{
    m_audioPackets.abort();
    m_audioFrames.abort();
    /* The feeding thread may be waiting for the process's audio thread,
     * which a stalled sound server holds up as long as it stalls. */
    if (m_pAudioPlay)
        m_pAudioPlay->giveUp();
    m_audioDecodeThread.join();
    m_audioThread.join();

    m_bAudioInited = false;
    delete m_pAudioDecoder;
    m_pAudioDecoder = nullptr;
    delete m_pAudioPlay;
    m_pAudioPlay = nullptr;
    m_bAudioOutputOk = false;
    m_audioPackets.flush();
    m_audioFrames.flush();
    m_heardClock.reset();
}

/* ---- units in: stamped and queued, never decoded here ---- */

/* A full queue means its decode thread fell far behind: what waits is
 * stale, so it goes and the stream starts again from this unit. */
void CVideoPlayer::queueUnit(CPacketQueue &queue, uint8_t *data, int len, int64_t pts,
                             uint32_t recvMs)
{
    AVPacket *pkt = m_pRecvPacket;
    if (!pkt || !data || len <= 0 || av_new_packet(pkt, len) < 0) {
        return;
    }
    memcpy(pkt->data, data, len);
    pkt->pts = pts;
    pkt->dts = pts;
    /* When the unit left the network, for receive-to-present. */
    pkt->pos = recvMs;
    if (!queue.put(pkt)) {
        m_nUnitsDropped += queue.flush();
        if (!queue.put(pkt)) {
            m_nUnitsDropped++;
        }
    }
    av_packet_unref(pkt);
}

void CVideoPlayer::playVideo(uint8_t *data, int len, uint32_t ts)
{
    m_pRecorder->video(data, len, ts);

    updateClock(&m_videoClock, ts, getVideoClock());
    int64_t pts = clockPts(m_videoClock);

    /* All units of one picture share its timestamp: a new timestamp is a
     * new picture received, stamped with the arrival of its first unit. */
    if (!m_bRecvSeen || ts != m_nLastRecvTs) {
        m_bRecvSeen = true;
        m_nLastRecvTs = ts;
        m_nLastRecvMs = sys_os_get_ms();
        m_nFramesReceived++;
    }

    if (m_bVideoInited) {
        queueUnit(m_videoPackets, data, len, pts, m_nLastRecvMs);
    }
}

void CVideoPlayer::playAudio(uint8_t *data, int len, uint32_t ts)
{
    m_pRecorder->audio(data, len, ts);

    updateClock(&m_audioClock, ts, getAudioClock());

    if (m_bAudioInited) {
        queueUnit(m_audioPackets, data, len, clockPts(m_audioClock), sys_os_get_ms());
    }
}

void CVideoPlayer::updateClock(MediaClock *clock, uint32_t ts, int frequency)
{
    if (ts == 0 || frequency <= 0) {
        return;
    }
    if (clock->tv.tv_sec == 0 && clock->tv.tv_usec == 0) {
        /* Both streams count from one origin, the first time stamp of
         * either: started apart, each from its own arrival, sound and
         * pictures would be off by the difference in their transit. */
        const MediaClock *other = clock == &m_videoClock ? &m_audioClock
                                  : clock == &m_audioClock ? &m_videoClock
                                                           : nullptr;
        if (other && (other->tv.tv_sec != 0 || other->tv.tv_usec != 0)) {
            *clock = *other;
        } else {
            clock->lastTs = ts;
            clock->tv = streamClockNow();
        }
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

/* ---- the decode threads ---- */

void CVideoPlayer::videoDecodeLoop()
{
    AVPacket *pkt = av_packet_alloc();
    AVPacket *pending = av_packet_alloc();
    /* Each unit is decoded when its place in decoding order comes near the
     * clock (see CDecodeOrder), not its place on screen. */
    CDecodeOrder order;
    while (pkt && pending && m_videoPackets.get(pkt, true) > 0) {
        int64_t place = pkt->pts;
        if (place != AV_NOPTS_VALUE) {
            place -= order.reorderUs(place, monoUs());
        }
        if (!holdUntilNearClock(place)) {
            av_packet_unref(pkt);
            break;
        }
        noteArrival(pkt->pts, (uint32_t)pkt->pos);
        chooseThreading(pkt);
        decodeVideoUnit(pkt, pending);
        av_packet_unref(pkt);
    }
    av_packet_free(&pending);
    av_packet_free(&pkt);
}

/* Sound that is heard later than the pictures arrive holds the pictures
 * back by as much. They wait here, still compressed, rather than as whole
 * decoded pictures: each unit is decoded once it is at most a few frames
 * ahead of the sound. Without a sound being heard nothing waits. False
 * once the player closes. */
bool CVideoPlayer::holdUntilNearClock(int64_t pts)
{
    const double fps = m_fFrameRate.load();
    const int64_t interval = fps > 0.5 ? (int64_t)(1000000.0 / fps) : 40000;
    const int64_t lead = interval * (m_bFrameThreads ? kPictureQueue + 6 : kPictureQueue - 1);
    for (;;) {
        int64_t heard;
        if (pts == AV_NOPTS_VALUE || !m_heardClock.get(monoUs(), &heard)) {
            return !m_videoFrames.aborted();
        }
        int64_t ahead = pts - heard - lead;
        if (ahead <= 0 || ahead > kNoSyncUs) {
            return !m_videoFrames.aborted();
        }
        if (!m_videoFrames.pause(std::min<int64_t>(ahead, kIdleWaitUs))) {
            return false;
        }
    }
}

void CVideoPlayer::noteArrival(int64_t pts, uint32_t recvMs)
{
    const int n = (int)(sizeof(m_recvMarks) / sizeof(m_recvMarks[0]));
    int last = (m_nRecvMarkPos + n - 1) % n;
    if (m_recvMarks[last].pts == pts) {
        return;
    }
    m_recvMarks[m_nRecvMarkPos].pts = pts;
    m_recvMarks[m_nRecvMarkPos].ms = recvMs;
    m_nRecvMarkPos = (m_nRecvMarkPos + 1) % n;
}

/* Pictures up to 1080p decode slice-parallel with no delay; bigger ones
 * need whole pictures on several threads to keep real time, which costs a
 * few pictures of delay. The size comes from the first sequence parameter
 * set, before its key frame is decoded, so the switch loses nothing. */
void CVideoPlayer::chooseThreading(const AVPacket *pkt)
{
    if (m_bThreadingChosen) {
        return;
    }
    const int codec = m_nVideoCodec;
    if (codec != VIDEO_CODEC_H264 && codec != VIDEO_CODEC_H265) {
        m_bThreadingChosen = true;
        return;
    }
    int w = 0, h = 0;
    if (!avc_parse_video_size(codec, pkt->data, pkt->size, &w, &h)) {
        return;
    }
    m_bThreadingChosen = true;
    if ((int64_t)w * h <= kFrameThreadPixels || m_bHardware) {
        return;
    }
    m_pVideoDecoder->uninit();
    m_pVideoDecoder->setFrameThreads(true);
    if (m_pVideoDecoder->init(to_video_avcodecid(codec), nullptr, 0, HW_DECODING_DISABLE)) {
        m_bFrameThreads = true;
    } else {
        log_print(LOG_ERR, "%s, frame-threaded decoder for %dx%d failed\r\n", "chooseThreading",
                  w, h);
    }
}

/* Appends src's bytes to dst. */
static void appendUnit(AVPacket *dst, const AVPacket *src)
{
    if (dst->size == 0) {
        av_packet_ref(dst, src);
        return;
    }
    int old = dst->size;
    if (av_grow_packet(dst, src->size) == 0) {
        memcpy(dst->data + old, src->data, src->size);
    }
}

/* The decoder takes one whole picture per packet: units of one picture
 * (one time stamp) that are queued already go with it (a source that
 * hands over single NAL units puts all of a picture's units in at once).
 * Frame threads need it for sure: the picture is then held until the
 * next one begins. */
void CVideoPlayer::decodeVideoUnit(AVPacket *pkt, AVPacket *pending)
{
    AVPacket *more = av_packet_alloc();
    while (more && m_videoPackets.getWithPts(more, pkt->pts) > 0) {
        appendUnit(pkt, more);
        av_packet_unref(more);
    }
    av_packet_free(&more);
    if (!m_bFrameThreads) {
        m_pVideoDecoder->decode(pkt);
        return;
    }
    if (pending->size > 0 && pending->pts != pkt->pts) {
        m_pVideoDecoder->decode(pending);
        av_packet_unref(pending);
    }
    appendUnit(pending, pkt);
}

void CVideoPlayer::audioDecodeLoop()
{
    AVPacket *pkt = av_packet_alloc();
    while (pkt && m_audioPackets.get(pkt, true) > 0) {
        m_pAudioDecoder->decode(pkt->data, pkt->size, pkt->pts);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

/* ---- decoded frames in (decode threads) ---- */

void CVideoPlayer::onVideoFrame(AVFrame *frame)
{
    m_nFramesDecoded++;
    onVideoDecoded(frame);
    if (m_pVideoDecoder) {
        m_nVideoWidth = m_pVideoDecoder->getWidth();
        m_nVideoHeight = m_pVideoDecoder->getHeight();
        m_fFrameRate = m_pVideoDecoder->getFrameRate();
    }
    m_bThreadingChosen = true;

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
    /* A full queue waits a little for the video thread before the oldest
     * goes; much longer before the first picture, whose renderer is being
     * made meanwhile. */
    const double fps = m_fFrameRate.load();
    const int64_t interval = fps > 0.5 ? (int64_t)(1000000.0 / fps) : 40000;
    const int64_t wait = !m_videoThread.running() ? 0
                         : m_bFirstPresented   ? interval
                                               : kFirstPictureWaitUs;
    if (m_videoFrames.push(queued, wait) > 0) {
        m_nFramesDropped++;
    }
}

void CVideoPlayer::onAudioFrame(AVFrame *frame)
{
    onAudioDecoded(frame);
    AVFrame *queued = av_frame_clone(frame);
    if (!queued) {
        return;
    }
    /* One payload carries several AAC frames but one time stamp, which the
     * decoder gives to the first of them only. The others follow it
     * sample-exactly. */
    int rate = frame->sample_rate > 0 ? frame->sample_rate : m_nSamplerate.load();
    if (queued->pts == AV_NOPTS_VALUE) {
        queued->pts = m_nNextAudioPts;
    }
    m_nNextAudioPts = (queued->pts != AV_NOPTS_VALUE && rate > 0)
                          ? queued->pts + audioFrameUs(queued, rate)
                          : AV_NOPTS_VALUE;
    if (m_nNextAudioPts != AV_NOPTS_VALUE) {
        m_nAudioLiveEnd = m_nNextAudioPts;
    }
    /* A queue this full means the output has not taken sound for seconds:
     * the oldest goes, as the catch-up would have it. */
    int64_t dur = audioFrameUs(queued, rate);
    if (m_audioFrames.push(queued) > 0) {
        m_nAudioDroppedLive++;
        m_nAudioDroppedUs += dur;
    }
}

/* ---- benchmark records ---- */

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

PlayerStats CVideoPlayer::getStats()
{
    PlayerStats s;
    s.framesReceived = m_nFramesReceived;
    s.framesDecoded = m_nFramesDecoded;
    s.framesDrawn = m_nFramesDrawn;
    s.framesDropped = m_nFramesDropped;
    s.framesRepeated = m_nFramesRepeated;
    s.framesLate = m_nFramesLate;
    s.unitsDropped = m_nUnitsDropped;
    s.audioFrames = m_nAudioFrames;
    s.audioSilenceBytes = m_nAudioSilenceBytes;
    s.audioUnderruns = m_nAudioUnderruns;
    s.audioReopened = m_nAudioReopened;
    s.audioDroppedLive = m_nAudioDroppedLive;
    s.audioDroppedMs = m_nAudioDroppedUs / 1000;
    s.audioLagMs = (int)(m_nAudioLagUs / 1000);
    const int64_t held = m_nAudioHeldUs;
    s.audioHeldMs = held < 0 ? -1 : (int)(held / 1000);
    s.audioQueued = m_audioFrames.count();
    s.videoQueued = m_videoFrames.count();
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

/* ---- the video thread: pictures against the presentation clock ---- */

struct CVideoPlayer::VideoPace {
    AVFrame *cur = nullptr;          /* next picture, waiting for its time */
    AVFrame *last = nullptr;         /* picture on screen */
    int64_t lastPts = AV_NOPTS_VALUE;
    int64_t shownUs = 0;             /* when last went on screen (monotonic) */
    int64_t timerUs = 0;             /* when last was due; 0 before the first */
    /* Without sound: how much later than its position a picture arrives,
     * at least, recently. */
    CRecentMin arrival{kArrivalWindowUs};
};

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

/* The position the pictures follow at nowUs: the sound being heard, else
 * the pace of arrival. */
bool CVideoPlayer::masterClock(VideoPace &pace, int64_t nowUs, int64_t *pts)
{
    if (m_heardClock.get(nowUs, pts)) {
        return true;
    }
    int64_t late;
    if (!pace.arrival.get(&late)) {
        return false;
    }
    *pts = streamClockUs() - late - kArrivalDelayUs;
    return true;
}

void CVideoPlayer::trackArrival(VideoPace &pace, const AVFrame *frame)
{
    uint32_t recvMs;
    if (frame->pts == AV_NOPTS_VALUE || !unpackMark(frame->opaque, &recvMs)) {
        return;
    }
    /* Arrival and position are both times of the stream clock. */
    int64_t late = (int64_t)(int32_t)(recvMs - (uint32_t)(frame->pts / 1000)) * 1000;
    pace.arrival.add(late, monoUs());
}

/* How long after the last picture this one is due: its frame interval,
 * corrected when the last picture stood more than one interval off the
 * clock (shortened when behind, lengthened when ahead). */
int64_t CVideoPlayer::targetDelay(VideoPace &pace, int64_t delay, int64_t nowUs)
{
    int64_t master;
    if (pace.lastPts == AV_NOPTS_VALUE || !masterClock(pace, nowUs, &master)) {
        return delay;
    }
    int64_t diff = pace.lastPts + (nowUs - pace.shownUs) - master;
    int64_t threshold = std::max(kSyncMinUs, std::min(kSyncMaxUs, delay));
    if (diff > kNoSyncUs || diff < -kNoSyncUs) {
        return delay;
    }
    if (diff <= -threshold) {
        return std::max<int64_t>(0, delay + diff);
    }
    if (diff >= threshold) {
        return delay > kSyncMaxUs ? delay + diff : 2 * delay;
    }
    return delay;
}

/* The time between two pictures: their positions' distance when it looks
 * like one frame (pictures dropped in between would stretch it), else the
 * stream's nominal interval. */
static int64_t frameInterval(int64_t fromPts, int64_t toPts, double fps)
{
    const int64_t nominal = fps > 0.5 ? (int64_t)(1000000.0 / fps) : 0;
    const int64_t d = toPts - fromPts;
    if (fromPts != AV_NOPTS_VALUE && toPts != AV_NOPTS_VALUE && d > 0 && d <= kMaxFrameUs &&
        (nominal == 0 || d <= nominal * 3 / 2)) {
        return d;
    }
    return nominal > 0 ? nominal : 40000;
}

/* A new window from setWindow: the old one may be gone already, so its
 * wrapper goes first; the next draw wraps the new one. */
bool CVideoPlayer::takeNewWindow()
{
    if (!m_bWindowChanged.exchange(false)) {
        return false;
    }
    delete m_pVideoRender;
    m_pVideoRender = nullptr;
    m_nWindowId = m_nNextWindowId;
    return true;
}

void CVideoPlayer::presentFrame(VideoPace &pace, AVFrame *frame, int64_t nowUs)
{
    takeNewWindow();
    if (!m_pVideoRender) {
        initVideoRender(frame->width, frame->height);
    }
    if (m_pVideoRender && m_bShowPictures) {
        if (m_bSizeChanged.exchange(false)) {
            m_pVideoRender->setWindowSize(unpackSize(m_size));
        }
        if (m_pVideoRender->render(frame, m_nRenderMode)) {
            notePresented(frame);
        }
    }
    av_frame_free(&pace.last);
    pace.last = frame;
    pace.lastPts = frame->pts;
    m_bFirstPresented = true;
    pace.shownUs = nowUs;
}

/* Nothing new to show yet: the picture on screen is drawn again only into
 * a new window, one that changed its size, or one uncovered by an overlay
 * (redrawPicture); never over a status text. */
void CVideoPlayer::redrawIfDue(VideoPace &pace)
{
    const bool asked = m_bRedraw.exchange(false);
    if (!pace.last || !m_bShowPictures) {
        return;
    }
    if (takeNewWindow()) {
        initVideoRender(pace.last->width, pace.last->height);
    } else if (!m_bSizeChanged.load() && !asked) {
        return;
    }
    if (!m_pVideoRender) {
        return;
    }
    if (m_bSizeChanged.exchange(false)) {
        m_pVideoRender->setWindowSize(unpackSize(m_size));
    }
    if (m_pVideoRender->render(pace.last, m_nRenderMode)) {
        m_nFramesRepeated++;
    }
}

void CVideoPlayer::videoPlayThread()
{
    /* The window's renderer is made while the first key frame is still on
     * its way. Made for the first picture, it held that picture up by the
     * driver's probe and, on a wall whose cells all start at once, by the
     * renderers of all the cells made before it under the process's SDL
     * lock (5-30 ms each on a loaded machine). The texture waits for the
     * picture's size. Should it fail, the first picture tries again. */
    if (m_nWindowId != 0 && !initVideoRender(0, 0)) {
        delete m_pVideoRender;
        m_pVideoRender = nullptr;
    }
    VideoPace pace;
    while (!m_videoFrames.aborted()) {
        if (!pace.cur) {
            pace.cur = m_videoFrames.pop(kIdleWaitUs);
            if (!pace.cur) {
                redrawIfDue(pace);
                continue;
            }
            if (pace.cur->format != m_nDstVideoFmt) {
                av_frame_free(&pace.cur);
                continue;
            }
            trackArrival(pace, pace.cur);
        }
        const double fps = m_fFrameRate.load();
        const int64_t now = monoUs();
        int64_t delay = targetDelay(pace, frameInterval(pace.lastPts, pace.cur->pts, fps), now);
        if (pace.timerUs == 0) {
            pace.timerUs = now - delay;
        }
        if (now < pace.timerUs + delay) {
            /* Woken early only by a shutdown; the due time is looked at
             * again with the clock as it is then. A picture may wait long
             * for its sound: the one on screen is drawn again meanwhile
             * when asked. */
            if (m_bRedraw.load()) {
                redrawIfDue(pace);
            }
            m_videoFrames.pause(std::min<int64_t>(pace.timerUs + delay - now, kIdleWaitUs));
            continue;
        }
        /* The schedule advances by whole intervals, so a late draw is made
         * up on the next ones; only far behind does it start afresh. */
        pace.timerUs += delay;
        if (delay > 0 && now - pace.timerUs > kSyncMaxUs) {
            pace.timerUs = now;
        }
        int64_t nextPts;
        if (m_videoFrames.frontPts(&nextPts) &&
            now > pace.timerUs + frameInterval(pace.cur->pts, nextPts, fps)) {
            /* The next picture is due already: this one is too late. */
            pace.lastPts = pace.cur->pts;
            pace.shownUs = now;
            av_frame_free(&pace.cur);
            m_nFramesLate++;
            continue;
        }
        presentFrame(pace, pace.cur, now);
        pace.cur = nullptr;
    }
    av_frame_free(&pace.cur);
    av_frame_free(&pace.last);
    delete m_pVideoRender;
    m_pVideoRender = nullptr;
}
