/* Recorder: the recording of one player's stream to AVI files.
 *
 * The player hands every compressed unit to video()/audio() on its
 * delivering thread. While a recording runs the unit is copied into a
 * bounded queue and everything else happens on the recorder's own thread,
 * so a slow or stalled disk never holds up reception (a full queue drops
 * units, and the video then waits for its next key frame).
 *
 * On its thread the recorder gathers the units of each picture into one
 * access unit (parameter sets and SEI in front of the slices, every slice
 * of a picture together), splits AAC payloads into frames, and writes both
 * streams interleaved by their presentation time stamps. A key frame of
 * H.264/H.265 is any picture a decoder can start from (nal_starts_decoding),
 * so a stream refreshed column by column, which sends one IDR only, still
 * starts files and splits them:
 *   - a file is opened only once the streams it will hold are known: video
 *     (with a key frame to start from) and audio when the stream has audio;
 *     without audio after 2 s the file holds video alone. A recording asked
 *     for before the stream is known starts when it is, from the first key
 *     frame, with nothing lost while it waits;
 *   - the sound starts with the first picture and, when the recording ends,
 *     both streams end together (within one frame interval);
 *   - the frame rate is the one the stream's headers state (SPS timing,
 *     MPEG-4 fixed VOP rate), else the median picture interval of the PES
 *     time stamps (arrival times only for a stream without them), kept
 *     exactly as rate / scale. A file has no time stamps, so its header's
 *     rate is its time: a source that restarts at another rate (an encoder
 *     set anew behind a relay) starts the next part at its first key frame,
 *     with the new rate in that part's header;
 *   - a picture the source never sent keeps its time as an empty chunk
 *     where a reader shows the pictures after it later, which the
 *     decoder's reorder delay decides: so a picture is written once 16
 *     later ones came (or the sound ran 2 s past it);
 *   - a part is switched when its size or time limit is passed, at the next
 *     key frame, so each part starts decodable and no picture is lost;
 *   - a file that cannot be created or written stops the recording: what
 *     was written is finished into a valid file, the reason is logged once
 *     and reported through the failure callback.
 * Index entries reach the side file at least once a second, so after a
 * crash repairFolder finishes the files at the next start.
 *
 * Threads: start, stop, stopSoon, isRecording and the getters on the owner's thread
 * (the user interface); video and audio on the delivering thread; the
 * stream callback and the failure callback run on the recorder's thread.
 */
#ifndef SRTCLIENT_RECORDER_H
#define SRTCLIENT_RECORDER_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>
#include <QStringList>

#include "adts.h"
#include "media_util.h"

/* Why a recording stopped by itself. */
enum RecordError {
    RECORD_ERR_NONE = 0,
    RECORD_ERR_FOLDER,      /* the folder is missing or cannot be written */
    RECORD_ERR_CREATE,      /* a file could not be created */
    RECORD_ERR_NO_SPACE,    /* the disk (or the user's quota) is full */
    RECORD_ERR_TOO_LARGE,   /* the system's file size limit was reached */
    RECORD_ERR_WRITE,       /* any other write error */
};

/* What a recording may use, fixed when it starts. */
struct RecordLimits {
    QString folder;         /* where the files go */
    QString baseName;       /* file name prefix: prefix_YYYYMMDD_HHMMSSmmm.avi */
    uint64_t maxBytes = 0;  /* one part at most; 0 = 1 GiB (also the upper bound) */
    uint32_t maxSeconds = 0;/* one part at most; 0 = no time limit */
};

/* What the source knows of its streams; codec ids of media_codec.h. */
struct RecordStreams {
    int videoCodec = 0;
    H26xParamSets params = {};  /* captured parameter sets, start codes included */
    int audioCodec = 0;
    int sampleRate = 0;
    int channels = 0;
    uint8_t audioConfig[AAC_CONFIG_MAX] = {};  /* AudioSpecificConfig */
    int audioConfigLen = 0;
};

/* The frame rate of a stream from its picture time stamps: the median
 * interval of the latest pictures (sorted, so B-frame reordering does not
 * matter), snapped to the nearest broadcast rate when within 0.3 %, else
 * exact as 90000 / interval. Time stamps of 0 stand for none: those
 * pictures are timed by their arrival instead. */
class FrameRateEstimator
{
public:
    /* One picture: its 90 kHz time stamp (0: none) and arrival in ms. */
    void addPicture(uint32_t ts, uint32_t arrivalMs);
    /* rate / scale frames per second; false while too few pictures. */
    bool rate(uint32_t *rate, uint32_t *scale) const;
    void reset();

    static const int kWindow = 48;
    static const int kMinPictures = 12;

private:
    struct Window {
        int64_t times[kWindow];
        int count = 0;
        int pos = 0;
        bool init = false;
        uint32_t last = 0;
        int64_t value = 0;
        void add(uint32_t t);
        bool interval(double *ticks) const;
    };
    Window m_pts;
    Window m_arrival;
};

class Recorder
{
public:
    /* Fills in what the source knows of its streams now; called on the
     * recorder's thread while some stream is not yet known. */
    using StreamsFn = std::function<void(RecordStreams *)>;
    /* A recording that stopped by itself: a RecordError and the file or
     * folder with the system's reason. Recorder's thread (or start's). */
    using FailedFn = std::function<void(int error, const QString &detail)>;

    Recorder(StreamsFn streams, FailedFn failed);
    ~Recorder();   /* stop() */
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    /* Starts a recording with these limits; true also when one runs. False
     * (and the failure reported) when the folder cannot take files. */
    bool start(const RecordLimits &limits);
    /* Ends the recording: what is queued is written and every file is
     * finished before it returns. Harmless when none runs. */
    void stop();
    /* Ends the recording without waiting for its files: isRecording() is
     * false at once, and the recorder's thread writes what is queued and
     * finishes every file on its own (a disk that syncs slowly can take a
     * second for that). A later start() or stop() waits for it to end. */
    void stopSoon();
    /* Asked for and neither stopped nor failed. */
    bool isRecording() const;
    /* The reason of the last failure (RECORD_ERR_NONE when none). */
    int lastError() const;
    QString lastErrorDetail() const;
    /* The files of the current (or last) recording, oldest first. */
    QStringList files() const;
    /* The stream's frame rate as seen so far; false while unknown. */
    bool frameRate(uint32_t *rate, uint32_t *scale) const;

    /* Delivering thread: one unit each; the bytes are copied when needed. */
    void video(const uint8_t *data, int len, uint32_t ts);
    void audio(const uint8_t *data, int len, uint32_t ts);

    /* Finishes every recording in folder left unfinished by a program that
     * died (a side index file beside it), logs what it repaired; files still
     * being written are left alone. Returns the number repaired. */
    static int repairFolder(const QString &folder);
    /* The same on a thread of its own, for the program's start. */
    static void repairFolderInBackground(const QString &folder);

    static const size_t kQueueBytes = 64u << 20;
    static const uint32_t kAudioWaitMs = 2000;

private:
    struct Unit {
        bool video;
        bool gap;            /* units were dropped before this one */
        uint32_t ts;
        uint32_t ms;
        std::vector<uint8_t> data;
    };
    struct Picture {
        std::vector<uint8_t> data;
        int64_t pts = 0;     /* unwrapped, 90 kHz */
        int64_t order = 0;   /* interleaving time: the highest pts so far */
        bool key = false;
        bool leading = false; /* refers to pictures before the key frame it follows:
                               * H.265 RASL, MPEG-4 B-VOP */
        bool gap = false;
        /* The stream's rate when the picture came: 0 while unknown; stated
         * when the headers say it, else seen in the time stamps. */
        uint32_t rate = 0, scale = 0;
        bool rateStated = false;
    };
    struct AudioFrame {
        std::vector<uint8_t> data;
        int64_t pts = 0;
    };
    /* One stream's time stamps on the recording's time line: raw is the
     * source's clock unwrapped (both streams share its origin, so they can
     * be compared), shift what takes out the jumps of a new clock. */
    struct Clock {
        bool init = false;
        uint32_t last = 0;
        int64_t raw = 0;
        int64_t shift = 0;
        int64_t value() const { return raw + shift; }
    };
    struct File;                     /* the open part: recorder_file.h */

    /* Delivering thread. */
    void push(bool video, const uint8_t *data, int len, uint32_t ts, uint32_t ms);
    /* Owner's thread, while no recorder's thread runs. */
    void resetRecording();
    /* Recorder's thread (report also start's): the streams' side. */
    void run();
    void process(Unit &u);
    void addVideo(Unit &u);
    void addWholePicture(Unit &u);
    void gatherNalUnits(Unit &u);
    void beginPicture(uint32_t ts);
    void addAudio(Unit &u);
    int64_t clockNext(Clock &c, Clock &other, uint32_t ts, int64_t expected);
    int64_t nextPictureTime() const;
    void finishPicture();
    void queuePicture(Picture &&p);
    void trimWaiting();
    void refreshStreams();
    void noteHeaders(const uint8_t *data, int len);
    void tick();
    void maybeOpen(bool finishing);
    void drain(bool finishing);
    bool streamRate(uint32_t *rate, uint32_t *scale, bool *stated) const;
    bool writePicture(Picture &p);
    bool writeAudio(AudioFrame &a);
    bool putSound(const uint8_t *data, int len, uint64_t *counter = nullptr);
    bool placeSkipped(const Picture &p);
    int reorderDepth() const;
    void noteReorder(int64_t pts);
    bool holdPicture(bool finishing) const;
    bool skipPictures(int64_t n);
    int64_t soundGap(double end, int64_t pts) const;
    double soundFrameTicks() const;
    void fail(int error, int err, const QString &path);
    void report(int error, const QString &detail);
    void finish();
    int64_t frameTicks() const;
    int64_t audioTicks() const;
    /* Recorder's thread: the file side (recorder_file.cpp). */
    static const char *fourccOf(int codec); /* a file's video codec; null: none it holds */
    static uint16_t tagOf(int codec);       /* a file's sound format tag; 0: none it holds */
    bool openFile(const Picture *first);
    bool createFile();
    void describeVideo(const char *fourcc, const Picture *first);
    void describeAudio();
    void closeFile();
    bool switchFile(const Picture *first);
    void writeFailed();
    void checkLimits();
    bool rateChanged(const Picture &p) const;
    void setFileRate(uint32_t rate, uint32_t scale, bool stated);
    double filePictureTicks() const;

    StreamsFn m_streamsFn;
    FailedFn m_failedFn;

    /* Delivering thread side. */
    std::atomic<bool> m_bActive{false};
    bool m_bVideoSeen = false;
    uint32_t m_nLastVideoTs = 0;
    std::atomic<uint32_t> m_nFirstVideoMs{0}; /* arrival of the stream's first picture */
    mutable std::mutex m_rateMutex;
    FrameRateEstimator m_rate;       /* m_rateMutex */
    uint32_t m_nHeaderRate = 0;      /* m_rateMutex: the headers' rate / scale, */
    uint32_t m_nHeaderScale = 0;     /* written by the recorder's thread; 0 = none */

    /* The queue between the two. */
    std::mutex m_qMutex;
    std::condition_variable m_qCond;
    std::deque<Unit> m_queue;        /* m_qMutex */
    size_t m_nQueueBytes = 0;        /* m_qMutex */
    bool m_bDropping = false;        /* m_qMutex: a unit was dropped */
    uint64_t m_nDropped = 0;         /* m_qMutex */
    bool m_bStopRequest = false;     /* m_qMutex */

    std::thread m_thread;            /* owner's thread */

    /* Recorder's thread while it runs; read by the owner after join or
     * under m_infoMutex. */
    RecordLimits m_limits;
    RecordStreams m_streams;
    bool m_bVideoKnown = false, m_bAudioKnown = false;
    uint32_t m_nFirstUnitMs = 0;
    bool m_bAnyUnit = false;
    H26xParamSets m_params = {};     /* latest parameter sets seen in the stream */
    Picture m_building;              /* H.264/H.265 picture being gathered */
    bool m_bBuilding = false;
    bool m_bBuildingVcl = false;
    uint32_t m_nBuildingTs = 0;
    bool m_bVideoGap = false;
    Clock m_videoClock, m_audioClock;
    int64_t m_nAudioNext = 0;        /* where the next sound frame begins */
    std::vector<uint8_t> m_audioCarry; /* the start of a frame that goes on in the next payload */
    int64_t m_nVideoOrder = INT64_MIN;
    int64_t m_nLastPictureTicks = 0; /* a picture of the latest one's rate; 0 = unknown */
    int m_nStatedReorder = -1;       /* the pictures a decoder holds back, as the SPS states */
    int m_nSeenReorder = 0;          /* as the time stamps show (noteReorder) */
    std::deque<int64_t> m_recentPts; /* the latest pictures' times, in decoding order */
    std::deque<Picture> m_vq;
    std::deque<AudioFrame> m_aq;
    std::unique_ptr<File> m_file;
    bool m_bFailed = false;
    bool m_bSplitDue = false;
    uint32_t m_nLastFlushMs = 0;
    int m_nFlushes = 0;
    uint64_t m_nSoundFilled = 0;     /* silent frames written into gaps (putSound counts them) */
    uint64_t m_nPicturesSkipped = 0; /* empty chunks for pictures never sent */

    mutable std::mutex m_infoMutex;
    int m_nError = RECORD_ERR_NONE;  /* m_infoMutex */
    QString m_sErrorDetail;          /* m_infoMutex */
    QStringList m_files;             /* m_infoMutex */
};

#endif
