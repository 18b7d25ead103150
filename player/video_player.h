/* CVideoPlayer: the engine behind one cell of the wall.
 *
 * A subclass supplies the stream source and feeds compressed units through
 * playVideo/playAudio from its delivering thread. Each stream keeps a
 * MediaClock; units are decoded on the delivering thread and the decoded
 * frames are queued (at most ten per stream) for two threads of the
 * player's own: the video thread paces and draws pictures into a native
 * window, the audio thread feeds the sound output.
 *
 * Threads:
 *   - UI thread: the virtual interface (open, play, stop, pause, close,
 *     setVolume, snapshot, record, stopRecord, setWindowSize, getters) and
 *     the destructor. close must not run on the video or audio thread.
 *   - delivering thread: playVideo/playAudio, openVideo/openAudio, the
 *     decoder callbacks, snapshot capture, recording writes, signals.
 *   - video thread: videoPlayThread, the only user of the renderer.
 *   - audio thread: audioPlayThread.
 *
 * Shutdown order (closeVideo/closeAudio): clear the thread's run flag,
 * wake the thread, wait (10 ms steps) until the thread has cleared its own
 * handle as its last act, then release decoder, renderer/output and the
 * queued frames. The thread touches nothing of the player after that.
 */
#ifndef SRTCLIENT_VIDEO_PLAYER_H
#define SRTCLIENT_VIDEO_PLAYER_H

#include <stdint.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QSize>
#include <QString>
#include <qwindowdefs.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "avi_write.h"
#include "media_util.h"

class CVideoDecoder;
class CAudioDecoder;
class CVideoRender;
class CAudioPlay;

/* Presentation clock of one elementary stream. tv both zero = not started. */
typedef struct {
    uint32_t lastTs;    /* stream timestamp last applied */
    struct timeval tv;  /* presentation time reached; tv_sec kept to 32 bits */
} MediaClock;

/* Counters kept for benchmarks; a consistent-enough copy for reporting. */
typedef struct {
    uint64_t framesReceived;   /* video access units delivered (timestamp changes) */
    uint64_t framesDecoded;    /* pictures out of the video decoder */
    uint64_t framesDrawn;      /* new pictures presented (repeats not counted) */
    uint64_t framesDropped;    /* pictures pushed out of a full video queue */
    uint64_t framesRepeated;   /* redraws of the last picture while none was queued */
    uint64_t audioFrames;      /* audio frames handed to the output (or waited out) */
    uint64_t audioSilenceBytes; /* silence the output took for want of a frame, after the first */
    int audioQueued;           /* audio frames waiting when the copy was taken */
    int videoQueued;           /* pictures waiting when the copy was taken */
} PlayerStats;

/* One presented picture: when its first unit reached playVideo and when the
 * renderer had drawn it, both sys_os_get_ms() ticks. */
typedef struct {
    uint32_t receivedMs;
    uint32_t presentedMs;
} LatencyMark;

Q_DECLARE_METATYPE(AVFrame *)

class CVideoPlayer : public QObject
{
    Q_OBJECT

public:
    explicit CVideoPlayer(QObject *parent = nullptr);
    virtual ~CVideoPlayer();

    /* Stores the address and the window handle; true. UI thread. */
    virtual bool open(QString fileName, WId hWnd);
    virtual bool play() = 0;
    /* Stops the source; the result says whether it still plays. */
    virtual bool stop() = 0;
    /* Toggles pause; returns the paused state afterwards. */
    virtual bool pause() = 0;
    /* Releases decoders, threads, renderer, output, queued frames and the
     * recording. Runs more than once harmlessly. UI thread only. */
    virtual void close();
    /* Live streams do not seek: false. */
    virtual bool seek(int pos);
    virtual bool isPlaying();
    virtual bool isPaused();
    /* 0..255, forwarded to the audio output when one exists. */
    virtual void setVolume(int volume);
    /* Captures the next decoded picture as a VIDEO_FMT_* pixel format. */
    virtual void snapshot(int videofmt);
    virtual bool record(QString filepath);
    virtual void stopRecord();
    virtual bool isRecording();
    /* Describes the streams to a new recording file; false here. */
    virtual bool onRecord();
    /* Clock rates in Hz of the timestamps given to playVideo/playAudio. */
    virtual unsigned int getVideoClock();
    virtual unsigned int getAudioClock();
    /* Applied by the video thread before its next picture (last size wins). */
    virtual void setWindowSize(QSize size);
    /* Draws into another native window from the next picture on (0: paces
     * without drawing). The video thread drops its renderer and wraps the
     * new window; the connection, the decoders and the last picture stay.
     * UI thread. */
    void setWindow(WId hWnd);
    virtual int64_t getElapse();
    virtual int64_t getDuration();
    virtual int getVideoCodec();
    virtual int getAudioCodec();
    virtual void setAuthInfo(QString acct, QString pass);
    /* 0 keep the aspect ratio, 1 fill; takes effect with the next picture. */
    virtual void setRenderMode(int mode);
    /* HW_DECODING_* selector; takes effect at the next openVideo. */
    virtual void setHWDecoding(int hw);

    /* Open the decoders and start the matching thread; at most once each per
     * player (later calls return true at once). Delivering thread. */
    bool openVideo(enum AVCodecID codec, uint8_t *extradata, int extradataSize);
    bool openVideo(int codec, uint8_t *extradata, int extradataSize);
    bool openAudio(enum AVCodecID codec, int samplerate, int channels, int bitPerSample);
    bool openAudio(int codec, int samplerate, int channels, int bitPerSample);
    /* End the thread, then release that side. UI thread (through close). */
    void closeVideo();
    void closeAudio();

    /* One unit each; the bytes need stay valid only for the call.
     * Delivering thread. */
    void playVideo(uint8_t *data, int len, uint32_t ts);
    void playAudio(uint8_t *data, int len, uint32_t ts);

    /* The video decoder's values, 0 without a decoder. Any thread after
     * NOTIFY_VIDEO_READY; the values are read without a lock. */
    int getVideoWidth();
    int getVideoHeight();
    double getFrameRate();
    /* Values given to openAudio; 0 before. */
    int getSampleRate();
    int getChannels();

    /* Benchmark counters, the time stamps of the most recent presented
     * pictures (up to 4096, oldest first) and their receive-to-present
     * latencies in ms. Any thread. */
    PlayerStats getStats();
    std::vector<LatencyMark> getLatencyRecord();
    std::vector<uint32_t> getLatencies();

    /* Internal steps, public for the C entry points and the tests. */
    void updateClock(MediaClock *clock, uint32_t ts, int frequency);
    void onVideoFrame(AVFrame *frame);
    void onAudioFrame(AVFrame *frame);
    void videoPlayThread();
    void audioPlayThread();
    bool initVideoRender(int width, int height);

    /* Snapshot and conversion (frame_convert.h does the work). */
    bool doSnapshot(AVFrame *srcframe);
    bool initFrame(AVFrame *&frame, int width, int height, AVPixelFormat pixfmt);
    AVFrame *convertFrame(AVFrame *srcframe, AVFrame *dstframe);

    /* Recording steps, delivering thread with m_pRecordMutex held. */
    void recordVideo(uint8_t *data, int len);
    void recordAudio(uint8_t *data, int len);
    void recordVideoEx(uint8_t *data, int len);
    bool recordSwitchCheck();
    void recordFileSwitch();

signals:
    void notify(int event);
    /* The frame stays valid and unchanged until the receiver's queued slot
     * has run (it is released by a later event on the application thread);
     * the receiver must not free it. */
    void snapshoted(AVFrame *frame);

protected:
    /* Set by a subclass before it stops its source, so a delivering thread
     * held up by the audio back-pressure lets go at once. */
    void setStopping(bool stopping) { m_bStopping = stopping; }

    /* Interruptible sleeps of the player's threads: return early once the
     * thread's run flag is cleared (and, with untilFrame, when a frame is
     * queued). True when woken by a new frame. */
    bool videoWait(int64_t us, bool untilFrame);
    bool audioWait(int64_t us, bool untilFrame);

    std::atomic<bool> m_bVideoInited;
    std::atomic<bool> m_bAudioInited;
    CVideoDecoder *m_pVideoDecoder;
    CAudioDecoder *m_pAudioDecoder;
    CVideoRender *m_pVideoRender;      /* video thread only, freed by closeVideo */
    CAudioPlay *m_pAudioPlay;
    bool m_bPlaying;                   /* UI thread */
    bool m_bPaused;                    /* UI thread */
    QString m_acct;
    QString m_pass;
    QString m_sFileName;
    QString m_sRecordName;
    WId m_nWindowId;                   /* set by open, then the video thread's */
    std::atomic<WId> m_nNextWindowId;  /* from setWindow, with m_bWindowChanged */
    std::atomic<bool> m_bWindowChanged;
    std::atomic<uint64_t> m_size;      /* width << 32 | height, with m_bSizeChanged */
    std::atomic<bool> m_bSizeChanged;
    std::atomic<int> m_nRenderMode;
    int m_nHWDecoding;
    AVPixelFormat m_nDstVideoFmt;      /* never changed */
    std::atomic<bool> m_bSnapshot;
    std::atomic<int> m_nSnapVideoFmt;
    H26xParamSets m_paramSets;         /* recording, m_pRecordMutex */
    std::atomic<int> m_nVideoCodec;
    std::atomic<int> m_nAudioCodec;
    std::atomic<int> m_nSamplerate;
    std::atomic<int> m_nChannels;
    int m_nBitPerSample;
    AVFrame *m_pSnapFrame;             /* delivering thread; freed by close */
    AVFrame *m_pRenderFrame;           /* delivering thread; freed by close */
    std::atomic<bool> m_bRecording;
    bool m_bParamSetsWritten;          /* m_pRecordMutex */
    avi_file_context *m_pAviCtx;       /* m_pRecordMutex */
    void *m_pRecordMutex;

    MediaClock m_audioClock;           /* delivering thread */
    void *m_pAudioMutex;
    std::list<AVFrame *> m_audioQueue; /* m_pAudioMutex */
    std::atomic<bool> m_bAudioThread;
    std::atomic<uint64_t> m_hAudioThread;

    MediaClock m_videoClock;           /* delivering thread */
    void *m_pVideoMutex;
    std::list<AVFrame *> m_videoQueue; /* m_pVideoMutex */
    std::atomic<bool> m_bVideoThread;
    std::atomic<uint64_t> m_hVideoThread;

    std::atomic<int64_t> m_nLastAudioPts;   /* audio thread writes, video thread reads */
    std::atomic<uint32_t> m_nLastAudioMs;

private:
    bool startThread(std::atomic<uint64_t> &handle, void *(*fn)(void *));
    static void waitThreadEnd(std::atomic<uint64_t> &handle);
    static void freeQueue(void *mutex, std::list<AVFrame *> &queue);
    void notePresented(AVFrame *frame);

    /* Whether the audio output started; when not, the audio thread waits
     * out each frame's duration instead of writing. */
    std::atomic<bool> m_bAudioOutputOk;
    std::atomic<bool> m_bStopping;

    /* The decoder's picture values, copied on the delivering thread after
     * each decoded picture so other threads read them without a race. */
    std::atomic<int> m_nVideoWidth;
    std::atomic<int> m_nVideoHeight;
    std::atomic<double> m_fFrameRate;

    /* Queue depths mirrored for lock-free reads (onAudioFrame's wait and the
     * threads' wake predicates); written under the queue's own mutex. */
    std::atomic<int> m_nVideoDepth;
    std::atomic<int> m_nAudioDepth;

    /* Wakes the sleeping threads; taken alone, never with a queue mutex. */
    std::mutex m_wakeMutex;
    std::condition_variable m_videoWake;
    std::condition_variable m_audioWake;

    /* Benchmark records. */
    std::atomic<uint64_t> m_nFramesReceived;   /* delivering thread */
    std::atomic<uint64_t> m_nFramesDecoded;
    std::atomic<uint64_t> m_nFramesDrawn;
    std::atomic<uint64_t> m_nFramesDropped;
    std::atomic<uint64_t> m_nFramesRepeated;
    std::atomic<uint64_t> m_nAudioFrames;
    std::atomic<uint64_t> m_nAudioSilenceBytes; /* audio thread */
    /* Where the next decoded audio frame begins, microseconds: the frames
     * after the first of a multi-frame payload come without a pts.
     * Delivering thread. */
    int64_t m_nNextAudioPts;
    uint32_t m_nLastRecvTs;                    /* delivering thread */
    uint32_t m_nLastRecvMs;                    /* delivering thread: arrival of that unit */
    bool m_bRecvSeen;
    struct RecvMark {
        int64_t pts;
        uint32_t ms;
    };
    RecvMark m_recvMarks[64];                  /* delivering thread: pts -> arrival */
    int m_nRecvMarkPos;
    std::mutex m_statsMutex;                   /* guards m_latencies */
    std::vector<LatencyMark> m_latencies;      /* ring of the latest samples */
    size_t m_nLatencyPos;
};

/* Decoder frame callbacks; user is the player. */
void VideoDecoderCallback(AVFrame *frame, void *userdata);
void AudioDecoderCallback(AVFrame *frame, void *userdata);
/* Thread entry points; arg is the player. */
void *VideoPlayThread(void *argv);
void *AudioPlayThread(void *argv);

#endif
