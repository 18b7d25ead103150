/* CVideoPlayer: the engine behind one cell of the wall.
 *
 * A subclass supplies the stream source and feeds compressed units through
 * playVideo/playAudio from its delivering thread. That thread only stamps
 * and queues them; everything else runs on four threads of the player's
 * own, two per stream:
 *
 *   units -> [packet queue] -> decode thread -> [frame queue] -> present thread
 *
 *   - video decode thread: decoder (frame threads for pictures above
 *     1080p), snapshot capture, conversion to the renderer's format.
 *   - video thread: paces the pictures against the presentation clock
 *     (below) and draws them; the only user of the renderer.
 *   - audio decode thread: decoder, the level meter hook of a subclass.
 *   - audio thread (audio_feed.cpp): starts the sound output (waiting for
 *     the sound server to set up its stream is no one else's wait), then
 *     feeds it without ever waiting for it, keeps the clock of the sound
 *     being heard, and drops the oldest sound when what waits lags live by
 *     more than kLiveLagMaxUs. It looks at the output only when the output
 *     is about to need it or a frame comes.
 *
 * Presentation clock: the sound being heard when there is sound that
 * plays; pictures follow it with one frame interval of tolerance, late
 * pictures are dropped, early ones wait (still compressed, so a sound
 * that comes in bursts well behind its pictures costs no memory of
 * decoded pictures). Without it (no audio, no output, an output that has
 * not started, has stalled, or plays but has not yet dropped the backlog
 * its start or stall left) pictures are due a small fixed delay after
 * the earliest recent arrival. Both streams' positions share one origin,
 * the first time stamp of either. The sound path keeps no standing
 * backlog (see keepAudioLive): every bit of it would be delay the
 * pictures wait out too.
 *
 * Other threads:
 *   - UI thread: the virtual interface (open, play, stop, pause, close,
 *     setVolume, snapshot, record, stopRecord, setWindowSize, showPictures,
 *     getters) and the destructor. close must not run on a player thread.
 *   - delivering thread: playVideo/playAudio (which hand every unit to the
 *     recorder, writing on a thread of its own), openVideo/openAudio,
 *     notify.
 *
 * Shutdown order (closeVideo, then closeAudio): abort the stream's packet
 * and frame queues (every waiting thread wakes and ends), join its decode
 * and present threads, then release decoder, renderer or output and every
 * queued unit and frame. The subclass stops its source before, so no unit
 * arrives meanwhile. Nothing here waits for anything but those threads.
 */
#ifndef SRTCLIENT_VIDEO_PLAYER_H
#define SRTCLIENT_VIDEO_PLAYER_H

#include <stdint.h>
#include <sys/time.h>

#include <atomic>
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

#include "media_util.h"
#include "play_clock.h"
#include "player_queue.h"
#include "worker_thread.h"

class CVideoDecoder;
class CAudioDecoder;
class CVideoRender;
class CAudioPlay;
class Recorder;
struct RecordLimits;
struct RecordStreams;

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
    uint64_t framesRepeated;   /* redraws of the last picture (window size changed) */
    uint64_t framesLate;       /* pictures skipped because the clock had passed them */
    uint64_t unitsDropped;     /* compressed units of either stream lost to a full queue */
    uint64_t audioFrames;      /* audio frames handed to the output (or waited out) */
    uint64_t audioSilenceBytes; /* silence the output took for want of a frame, after the first */
    uint64_t audioUnderruns;   /* times the output itself ran out of sound, after the first frame */
    uint64_t audioReopened;    /* times a dead output was replaced by a new one */
    uint64_t audioDroppedLive; /* audio frames dropped because the sound lagged live */
    uint64_t audioDroppedMs;   /* their duration */
    int audioLagMs;            /* sound queued behind the newest received */
    int audioHeldMs;           /* sound written to the output and not yet heard (its buffer and
                                * the server's latency); -1 while unknown or without an output */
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
    /* Decoded pictures held ahead of their time, at most: enough to ride
     * out a slow draw, few enough that none stands in line. */
    static const int kPictureQueue = 4;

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
    /* Recording (recorder.h): starts with these limits (true also while
     * one runs; false when the folder cannot take files), finishes every
     * file, and says whether one runs. UI thread. */
    virtual bool record(const RecordLimits &limits);
    virtual void stopRecord();
    virtual bool isRecording();
    /* Ends the recording without waiting until its files are finished
     * (they are by the recorder's thread; stopRecord and close wait for
     * that), so the interface goes on at once. UI thread. */
    void stopRecordSoon();
    /* What the source knows of its streams, for the recorder; nothing here.
     * Called on the recorder's thread. */
    virtual void onRecord(RecordStreams *streams);
    Recorder *recorder() const { return m_pRecorder; }
    /* Clock rates in Hz of the timestamps given to playVideo/playAudio. */
    virtual unsigned int getVideoClock();
    virtual unsigned int getAudioClock();
    /* Applied by the video thread before its next picture (last size wins). */
    virtual void setWindowSize(QSize size);
    /* Draws the picture on screen again, at once, also while no new one
     * comes: a window that was over it (an overlay gone away) left its
     * pixels there, with no compositor to keep what it covered. UI thread. */
    void redrawPicture();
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
    /* While false the video thread draws nothing into the window (the cell
     * shows a status text there); pictures are still paced and consumed.
     * Any thread. */
    void showPictures(bool show);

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
    /* Whether the video decoder draws on a hardware device. Any thread. */
    bool isHardware() const { return m_bHardware; }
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
    bool initVideoRender(int width, int height);

    /* Snapshot and conversion (frame_convert.h does the work). */
    bool doSnapshot(AVFrame *srcframe);
    bool initFrame(AVFrame *&frame, int width, int height, AVPixelFormat pixfmt);
    AVFrame *convertFrame(AVFrame *srcframe, AVFrame *dstframe);


signals:
    void notify(int event);
    /* The frame stays valid and unchanged until the receiver's queued slot
     * has run (it is released by a later event on the application thread);
     * the receiver must not free it. */
    void snapshoted(AVFrame *frame);
    /* A recording stopped by itself (a RecordError of recorder.h, and the
     * file or folder with the system's reason); raised on the recorder's
     * thread. */
    void recordFailed(int error, QString detail);

protected:
    /* Each decoded audio frame on its way to the queue, on the audio
     * decode thread. Base: nothing. */
    virtual void onAudioDecoded(const AVFrame *frame) {}
    /* Each decoded picture before it is converted and queued, on the video
     * decode thread. Base: nothing. */
    virtual void onVideoDecoded(const AVFrame *frame) {}

    /* Sound that waits in the queue may lag what has been received by this
     * much before the oldest is dropped, down to kLiveLagTargetUs: little
     * more than nothing, since every bit of sound left waiting is delay
     * the pictures then wait out too (the output's own buffer rides out a
     * late writer). */
    static const int64_t kLiveLagMaxUs = 300000;
    static const int64_t kLiveLagTargetUs = 30000;

    std::atomic<bool> m_bVideoInited;
    std::atomic<bool> m_bAudioInited;
    CVideoDecoder *m_pVideoDecoder;    /* video decode thread once opened */
    CAudioDecoder *m_pAudioDecoder;    /* audio decode thread once opened */
    CVideoRender *m_pVideoRender;      /* video thread only, freed by closeVideo */
    CAudioPlay *m_pAudioPlay;          /* made by openAudio, started and fed by the audio thread */
    bool m_bPlaying;                   /* UI thread */
    bool m_bPaused;                    /* UI thread */
    QString m_acct;
    QString m_pass;
    QString m_sFileName;
    WId m_nWindowId;                   /* set by open, then the video thread's */
    std::atomic<WId> m_nNextWindowId;  /* from setWindow, with m_bWindowChanged */
    std::atomic<bool> m_bWindowChanged;
    std::atomic<uint64_t> m_size;      /* width << 32 | height, with m_bSizeChanged */
    std::atomic<bool> m_bSizeChanged;
    std::atomic<bool> m_bRedraw{false}; /* from redrawPicture */
    std::atomic<int> m_nRenderMode;
    int m_nHWDecoding;
    AVPixelFormat m_nDstVideoFmt;      /* never changed */
    std::atomic<bool> m_bSnapshot;
    std::atomic<int> m_nSnapVideoFmt;
    std::atomic<int> m_nVideoCodec;
    std::atomic<int> m_nAudioCodec;
    std::atomic<int> m_nSamplerate;
    std::atomic<int> m_nChannels;
    int m_nBitPerSample;
    AVFrame *m_pSnapFrame;             /* video decode thread; freed by close */
    AVFrame *m_pRenderFrame;           /* video decode thread; freed by close */
    Recorder *m_pRecorder;             /* owned; units in from the delivering thread */

    MediaClock m_audioClock;           /* delivering thread */
    MediaClock m_videoClock;           /* delivering thread */

    /* Delivering thread -> decode threads -> present threads. */
    CPacketQueue m_videoPackets;
    CPacketQueue m_audioPackets;
    CFrameQueue m_videoFrames;
    CFrameQueue m_audioFrames;
    CWorkerThread m_videoDecodeThread;
    CWorkerThread m_videoThread;
    CWorkerThread m_audioDecodeThread;
    CWorkerThread m_audioThread;

    /* The sound being heard: the audio thread sets it, the video thread
     * follows it. */
    CPlayClock m_heardClock;
    std::atomic<int64_t> m_nLastAudioPts;   /* pts of the frame last handed to the output */

private:
    struct VideoPace;
    struct AudioFeed;

    /* Thread bodies and their steps. */
    void videoDecodeLoop();
    void audioDecodeLoop();
    void videoPlayThread();
    void audioPlayThread();
    void queueUnit(CPacketQueue &queue, uint8_t *data, int len, int64_t pts, uint32_t recvMs);
    bool holdUntilNearClock(int64_t pts);
    void chooseThreading(const AVPacket *pkt);
    void decodeVideoUnit(AVPacket *pkt, AVPacket *pending);
    void noteArrival(int64_t pts, uint32_t recvMs);
    bool masterClock(VideoPace &pace, int64_t nowUs, int64_t *pts);
    int64_t targetDelay(VideoPace &pace, int64_t duration, int64_t nowUs);
    void trackArrival(VideoPace &pace, const AVFrame *frame);
    void presentFrame(VideoPace &pace, AVFrame *frame, int64_t nowUs);
    void redrawIfDue(VideoPace &pace);
    bool takeNewWindow();
    void feedOutput(AudioFeed &feed);
    void waitForOutput(AudioFeed &feed);
    void waitOutFrame(AudioFeed &feed);
    void startAudioFrame(AudioFeed &feed);
    void takeAudioFrame(AudioFeed &feed, int64_t waitUs);
    void dropAudioFrame(AVFrame **frame, int64_t durUs);
    void followOutputStart(AudioFeed &feed, int64_t before, int64_t nowUs);
    void updateHeardClock(AudioFeed &feed, int64_t heard, int64_t nowUs);
    void keepAudioLive(AudioFeed &feed, int64_t nowUs);
    void measureLastingDelay(AudioFeed &feed, int64_t lag, int64_t nowUs);
    void endTrim(AudioFeed &feed, int64_t nowUs);
    void reviveDeadOutput(AudioFeed &feed, int64_t nowUs);
    void notePresented(AVFrame *frame);

    void startOutput(int samplerate, int channels);

    /* Whether the audio output started; when not, the audio thread waits
     * out each frame's duration instead of writing. Set by the audio
     * thread, under m_volumeMutex when it starts the output. */
    std::atomic<bool> m_bAudioOutputOk;
    /* The level setVolume was given last (-1: none), put on the output
     * when the audio thread has started it. The mutex orders a setVolume
     * on the UI thread against that start, so the newer level wins. */
    std::mutex m_volumeMutex;
    int m_nVolume;                         /* m_volumeMutex */
    std::atomic<bool> m_bShowPictures;
    std::atomic<bool> m_bHardware;
    std::atomic<bool> m_bFirstPresented;   /* the video thread has taken a picture on */

    /* The decoder's picture values, copied on the decode thread after
     * each decoded picture so other threads read them without a race. */
    std::atomic<int> m_nVideoWidth;
    std::atomic<int> m_nVideoHeight;
    std::atomic<double> m_fFrameRate;

    /* Video decode thread: whether the decoder's threading was chosen from
     * the picture size, and whether it decodes whole pictures on several
     * threads (units are then gathered into pictures first). */
    bool m_bThreadingChosen;
    bool m_bFrameThreads;
    /* Audio decode thread: end of the newest decoded sound, the live edge
     * the audio thread measures its lag against. */
    std::atomic<int64_t> m_nAudioLiveEnd;
    std::atomic<int64_t> m_nAudioLagUs;        /* audio thread, its latest measure */
    std::atomic<int64_t> m_nAudioHeldUs;       /* audio thread, at its latest write; -1 unknown */

    /* Benchmark records. */
    std::atomic<uint64_t> m_nFramesReceived;   /* delivering thread */
    std::atomic<uint64_t> m_nFramesDecoded;
    std::atomic<uint64_t> m_nFramesDrawn;
    std::atomic<uint64_t> m_nFramesDropped;
    std::atomic<uint64_t> m_nFramesRepeated;
    std::atomic<uint64_t> m_nFramesLate;
    std::atomic<uint64_t> m_nUnitsDropped;
    std::atomic<uint64_t> m_nAudioFrames;
    std::atomic<uint64_t> m_nAudioSilenceBytes; /* audio thread */
    std::atomic<uint64_t> m_nAudioUnderruns;    /* audio thread */
    std::atomic<uint64_t> m_nAudioReopened;     /* audio thread */
    std::atomic<uint64_t> m_nAudioDroppedLive;
    std::atomic<uint64_t> m_nAudioDroppedUs;
    /* Where the next decoded audio frame begins, microseconds: the frames
     * after the first of a multi-frame payload come without a pts.
     * Audio decode thread. */
    int64_t m_nNextAudioPts;
    uint32_t m_nLastRecvTs;                    /* delivering thread */
    uint32_t m_nLastRecvMs;                    /* delivering thread: arrival of that unit */
    bool m_bRecvSeen;                          /* delivering thread */
    AVPacket *m_pRecvPacket;                   /* delivering thread: unit being queued */
    struct RecvMark {
        int64_t pts;
        uint32_t ms;
    };
    RecvMark m_recvMarks[64];                  /* video decode thread: pts -> arrival */
    int m_nRecvMarkPos;
    std::mutex m_statsMutex;                   /* guards m_latencies */
    std::vector<LatencyMark> m_latencies;      /* ring of the latest samples */
    size_t m_nLatencyPos;
};

/* Decoder frame callbacks; user is the player. */
void VideoDecoderCallback(AVFrame *frame, void *userdata);
void AudioDecoderCallback(AVFrame *frame, void *userdata);

#endif
