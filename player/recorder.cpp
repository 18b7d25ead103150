/* Recorder: see recorder.h. The streams' side: units into pictures and
 * sound frames, their times, and writing both interleaved into the open
 * part (whose opening, header, limits and closing are recorder_file.cpp's).
 * Also the player's recording entry points (CVideoPlayer::record,
 * stopRecord, isRecording) and the SRT player's description of its
 * streams. */
#include "recorder_file.h"

#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "adts.h"
#include "avi_write.h"
#include "media_codec.h"
#include "media_parse.h"
#include "nal_unit.h"
#include "srt_player.h"
#include "sys_log.h"
#include "sys_os.h"
#include "video_player.h"

namespace {

const uint64_t kMaxPartBytes = 1ull << 30;        /* 1 GiB: the writer's offsets need < 2 GiB */
const uint64_t kForcedSplitBytes = 1536ull << 20; /* no key frame came: split at any picture */
/* The stream that is ahead waits at most this long for the other one. */
const int64_t kInterleaveSpan = 2 * kTicks;
/* Kept while a file waits for its streams: from a key frame on, this long. */
const int64_t kWaitSpan = 6 * kTicks;
const int64_t kJump = 10 * kTicks;                /* a time stamp this far off is a new clock */
const int kLeadRun = 16;                          /* pictures: more than any reordering */
const uint32_t kFlushMs = 1000;                   /* index entries to the side file */
const int kSyncEvery = 5;                         /* and to disk every fifth time */

/* An ADTS frame's longest length (13 bits). */
const int kAdtsMaxFrame = 8192;

void storeSet(uint8_t *slot, int *slotLen, const uint8_t *unit, int len)
{
    if (len > 0 && len <= H26X_PARAMSET_MAX) {
        memcpy(slot, unit, (size_t)len);
        *slotLen = len;
    }
}

void mergeSet(uint8_t *slot, int *slotLen, const uint8_t *from, int fromLen)
{
    if (*slotLen == 0 && fromLen > 0)
        storeSet(slot, slotLen, from, fromLen);
}

/* A parameter set among a picture's units is kept for the next file's
 * header; true for an SPS, whose timing and reordering are then read. */
bool keepParamSet(H26xParamSets *sets, int codec, NalKind kind, const uint8_t *unit, int len)
{
    switch (kind) {
    case NAL_KIND_VPS:
        if (codec == VIDEO_CODEC_H265)
            storeSet(sets->vps, &sets->vps_len, unit, len);
        return false;
    case NAL_KIND_SPS:
        storeSet(sets->sps, &sets->sps_len, unit, len);
        return true;
    case NAL_KIND_PPS:
        storeSet(sets->pps, &sets->pps_len, unit, len);
        return false;
    default:
        return false;
    }
}

/* What a failure shows: the path it happened on and the system's reason. */
QString failureDetail(const QString &path, int err)
{
    return QDir::toNativeSeparators(path) + ": " + QString::fromLocal8Bit(strerror(err ? err : EIO));
}

/* Why recordings cannot go into `folder` (an errno), 0 when they can. */
int folderError(const QString &folder)
{
    QFileInfo fi(folder);
    if (folder.isEmpty() || !fi.exists())
        return ENOENT;
    if (!fi.isDir())
        return ENOTDIR;
    const QByteArray path = QFile::encodeName(folder);
    return access(path.constData(), W_OK | X_OK) != 0 ? errno : 0;
}

/* A process that writes past its file size limit gets SIGXFSZ, which ends
 * it; ignored, the write fails with EFBIG and the recording stops cleanly. */
void ignoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGXFSZ, SIG_IGN); });
}

/* A picture of rate / scale frames per second in 90 kHz ticks. */
int64_t pictureTicks(uint32_t rate, uint32_t scale)
{
    return std::max<int64_t>(1, (int64_t)llround(90000.0 * scale / rate));
}

uint32_t gcd32(uint32_t a, uint32_t b)
{
    while (b) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

} // namespace

/* ---- frame rate from the picture time stamps ---- */

void FrameRateEstimator::Window::add(uint32_t t)
{
    if (!init) {
        init = true;
        value = t;
    } else {
        int64_t d = (int32_t)(t - last);
        if (d > kJump || d < -kJump) {
            count = 0; /* a new clock: what came before says nothing */
            pos = 0;
        }
        value += d;
    }
    last = t;
    times[pos] = value;
    pos = (pos + 1) % kWindow;
    if (count < kWindow)
        count++;
}

bool FrameRateEstimator::Window::interval(double *ticks) const
{
    if (count < kMinPictures)
        return false;
    int64_t sorted[kWindow];
    std::copy(times, times + count, sorted);
    std::sort(sorted, sorted + count);
    int64_t diffs[kWindow];
    int n = 0;
    for (int i = 1; i < count; i++)
        if (sorted[i] > sorted[i - 1])
            diffs[n++] = sorted[i] - sorted[i - 1];
    if (n < kMinPictures / 2)
        return false;
    std::nth_element(diffs, diffs + n / 2, diffs + n);
    const double median = (double)diffs[n / 2];
    /* The mean of the intervals near the median: exact for rates whose
     * interval is not a whole number of ticks (59.94: 1501 and 1502). */
    double sum = 0;
    int used = 0;
    for (int i = 0; i < n; i++) {
        if (diffs[i] >= median * 0.75 && diffs[i] <= median * 1.25) {
            sum += (double)diffs[i];
            used++;
        }
    }
    *ticks = used ? sum / used : median;
    return *ticks > 0;
}

void FrameRateEstimator::addPicture(uint32_t ts, uint32_t arrivalMs)
{
    if (ts != 0)
        m_pts.add(ts);
    else
        m_arrival.add(arrivalMs * 90u);
}

bool FrameRateEstimator::rate(uint32_t *rate, uint32_t *scale) const
{
    double ticks = 0;
    if (!m_pts.interval(&ticks) && !m_arrival.interval(&ticks))
        return false;
    static const struct {
        uint32_t rate, scale;
    } kRates[] = {
        {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {48, 1}, {50, 1}, {60000, 1001},
        {60, 1}, {100, 1}, {120000, 1001}, {120, 1}, {15, 1}, {12, 1}, {10, 1}, {20, 1}, {5, 1},
    };
    for (const auto &r : kRates) {
        const double expect = 90000.0 * r.scale / r.rate;
        if (fabs(ticks - expect) <= expect * 0.003) {
            *rate = r.rate;
            *scale = r.scale;
            return true;
        }
    }
    uint32_t s = (uint32_t)llround(ticks);
    if (s == 0)
        return false;
    uint32_t g = gcd32(90000u, s);
    *rate = 90000u / g;
    *scale = s / g;
    return true;
}

void FrameRateEstimator::reset()
{
    m_pts = Window();
    m_arrival = Window();
}

/* ---- the recorder ---- */

/* A time stamp more than kJump off its stream's course is a new clock (a
 * source restarted behind a relay, a discontinuity), taken out so the
 * recording's time goes on. Both streams of a source jump together, each
 * at its first unit after the jump: the second one finds the first already
 * on the new clock and takes the same shift, so the new run keeps its own
 * relation of sound to pictures; where the stream that ended later in the
 * old run needs a later shift, both take that one and the other stream's
 * gap is filled like any loss. A stream that comes back on the other's
 * clock after a pause of more than kJump keeps that clock, so the pause is
 * filled; a stream that starts far off the other's clock is placed at the
 * other's present. */
int64_t Recorder::clockNext(Clock &c, Clock &other, uint32_t ts, int64_t expected)
{
    if (ts == 0)
        return expected;
    if (!c.init) {
        c.init = true;
        c.last = ts;
        c.raw = ts;
        if (other.init) {
            c.raw = other.raw + (int32_t)(ts - other.last);
            c.shift = other.shift;
            const int64_t off = c.value() - other.value();
            if (off > kJump || off < -kJump)
                c.shift = other.value() - c.raw;
        }
        return c.value();
    }
    c.raw += (int32_t)(ts - c.last);
    c.last = ts;
    const int64_t d = c.value() - expected;
    if (d > kJump || d < -kJump) {
        const int64_t own = expected - c.raw; /* carry on where this stream was */
        const int64_t apart = c.raw - other.raw;
        if (other.init && apart <= kJump && apart >= -kJump) {
            c.shift = std::max(other.shift, own);
            other.shift = c.shift;
        } else {
            c.shift = own;
        }
    }
    return c.value();
}

/* Where the next picture would be shown: after the latest one so far (in
 * decoding order the last one may be a B-frame shown earlier), one picture
 * of that one's rate later (the headers of a source restarted at another
 * rate come before its first picture). */
int64_t Recorder::nextPictureTime() const
{
    const int64_t latest = m_nVideoOrder == INT64_MIN ? m_videoClock.value() : m_nVideoOrder;
    return latest + (m_nLastPictureTicks > 0 ? m_nLastPictureTicks : frameTicks());
}

Recorder::Recorder(StreamsFn streams, FailedFn failed)
    : m_streamsFn(std::move(streams)), m_failedFn(std::move(failed))
{
}

Recorder::~Recorder()
{
    stop();
}

bool Recorder::isRecording() const
{
    return m_bActive.load(std::memory_order_acquire);
}

int Recorder::lastError() const
{
    std::lock_guard<std::mutex> lk(m_infoMutex);
    return m_nError;
}

QString Recorder::lastErrorDetail() const
{
    std::lock_guard<std::mutex> lk(m_infoMutex);
    return m_sErrorDetail;
}

QStringList Recorder::files() const
{
    std::lock_guard<std::mutex> lk(m_infoMutex);
    return m_files;
}

bool Recorder::frameRate(uint32_t *rate, uint32_t *scale) const
{
    bool stated = false;
    return streamRate(rate, scale, &stated);
}

/* The headers' rate when they state one, else what the time stamps show. */
bool Recorder::streamRate(uint32_t *rate, uint32_t *scale, bool *stated) const
{
    std::lock_guard<std::mutex> lk(m_rateMutex);
    *stated = m_nHeaderRate != 0;
    if (m_nHeaderRate) {
        *rate = m_nHeaderRate;
        *scale = m_nHeaderScale;
        return true;
    }
    return m_rate.rate(rate, scale);
}

/* What the encoder wrote into its headers: the frame rate (time stamps of
 * a relay or a capture clock may come in bunches; the headers' rate does
 * not) and, of an SPS, how many pictures a decoder holds back. */
void Recorder::noteHeaders(const uint8_t *data, int len)
{
    if (isH26x(m_streams.videoCodec))
        m_nStatedReorder = avc_parse_reorder(m_streams.videoCodec, data, len);
    uint32_t rate = 0, scale = 0;
    if (!avc_parse_frame_rate(m_streams.videoCodec, data, len, &rate, &scale))
        return;
    std::lock_guard<std::mutex> lk(m_rateMutex);
    m_nHeaderRate = rate;
    m_nHeaderScale = scale;
}

int64_t Recorder::frameTicks() const
{
    uint32_t rate = 0, scale = 0;
    if (frameRate(&rate, &scale) && rate)
        return pictureTicks(rate, scale);
    return kTicks / 25;
}

int64_t Recorder::audioTicks() const
{
    if (m_streams.audioCodec == AUDIO_CODEC_AAC && m_streams.sampleRate > 0)
        return std::max<int64_t>(1, 1024 * kTicks / m_streams.sampleRate);
    return kTicks / 50;
}

bool Recorder::start(const RecordLimits &limits)
{
    if (isRecording())
        return true;
    if (m_thread.joinable())
        m_thread.join(); /* a recording that failed: its thread has ended */

    const int err = folderError(limits.folder);
    if (err) {
        const QString detail = failureDetail(limits.folder, err);
        log_print(LOG_ERR, "%s, cannot record into %s\r\n", "Recorder::start", detail.toLocal8Bit().constData());
        report(RECORD_ERR_FOLDER, detail);
        return false;
    }
    ignoreFileSizeSignal();

    m_limits = limits;
    if (m_limits.maxBytes == 0 || m_limits.maxBytes > kMaxPartBytes)
        m_limits.maxBytes = kMaxPartBytes;
    resetRecording();
    m_bActive.store(true, std::memory_order_release);
    m_thread = std::thread(&Recorder::run, this);
    return true;
}

/* Owner's thread, while no recorder's thread runs: everything a recording
 * gathers starts anew; the delivering thread's view of the stream (its
 * rate as the time stamps show it) carries over. */
void Recorder::resetRecording()
{
    m_streams = RecordStreams();
    m_bVideoKnown = m_bAudioKnown = false;
    {
        std::lock_guard<std::mutex> lk(m_rateMutex);
        m_nHeaderRate = m_nHeaderScale = 0;
    }
    m_nFirstUnitMs = 0;
    m_bAnyUnit = false;
    memset(&m_params, 0, sizeof(m_params));
    m_building = Picture();
    m_bBuilding = m_bBuildingVcl = false;
    m_nBuildingTs = 0;
    m_bVideoGap = false;
    m_videoClock = Clock();
    m_audioClock = Clock();
    m_nAudioNext = 0;
    m_audioCarry.clear();
    m_nVideoOrder = INT64_MIN;
    m_nLastPictureTicks = 0;
    m_nStatedReorder = -1;
    m_nSeenReorder = 0;
    m_recentPts.clear();
    m_vq.clear();
    m_aq.clear();
    m_file.reset();
    m_bFailed = false;
    m_bSplitDue = false;
    m_nLastFlushMs = sys_os_get_ms();
    m_nFlushes = 0;
    m_nSoundFilled = 0;
    m_nPicturesSkipped = 0;
    {
        std::lock_guard<std::mutex> lk(m_infoMutex);
        m_nError = RECORD_ERR_NONE;
        m_sErrorDetail.clear();
        m_files.clear();
    }
    {
        std::lock_guard<std::mutex> lk(m_qMutex);
        m_queue.clear();
        m_nQueueBytes = 0;
        m_bDropping = false;
        m_nDropped = 0;
        m_bStopRequest = false;
    }
}

void Recorder::stop()
{
    if (!m_thread.joinable())
        return;
    stopSoon();
    m_thread.join();
}

void Recorder::stopSoon()
{
    if (!m_thread.joinable())
        return;
    m_bActive.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lk(m_qMutex);
        m_bStopRequest = true;
    }
    m_qCond.notify_all();
}

/* ---- delivering thread ---- */

void Recorder::video(const uint8_t *data, int len, uint32_t ts)
{
    if (!data || len <= 0)
        return;
    const uint32_t now = sys_os_get_ms();
    if (!m_bVideoSeen || ts != m_nLastVideoTs) {
        /* All units of a picture share its time stamp. */
        m_bVideoSeen = true;
        m_nLastVideoTs = ts;
        if (m_nFirstVideoMs.load(std::memory_order_relaxed) == 0)
            m_nFirstVideoMs.store(now ? now : 1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lk(m_rateMutex);
        m_rate.addPicture(ts, now);
    }
    if (m_bActive.load(std::memory_order_acquire))
        push(true, data, len, ts, now);
}

void Recorder::audio(const uint8_t *data, int len, uint32_t ts)
{
    if (!data || len <= 0)
        return;
    if (m_bActive.load(std::memory_order_acquire))
        push(false, data, len, ts, sys_os_get_ms());
}

void Recorder::push(bool video, const uint8_t *data, int len, uint32_t ts, uint32_t ms)
{
    Unit u;
    u.video = video;
    u.gap = false;
    u.ts = ts;
    u.ms = ms;
    {
        std::lock_guard<std::mutex> lk(m_qMutex);
        if (m_bStopRequest)
            return;
        if (m_nQueueBytes + (size_t)len > kQueueBytes) {
            if (!m_bDropping)
                log_print(LOG_WARN, "%s, the disk falls behind the stream: units dropped\r\n",
                          "Recorder");
            m_bDropping = true;
            m_nDropped++;
            return;
        }
        m_nQueueBytes += (size_t)len;
    }
    /* The copy outside the lock; its bytes are already counted. */
    u.data.assign(data, data + len);
    {
        std::lock_guard<std::mutex> lk(m_qMutex);
        if (m_bStopRequest) {
            m_nQueueBytes -= (size_t)len;
            return;
        }
        u.gap = m_bDropping;
        m_bDropping = false;
        m_queue.push_back(std::move(u));
    }
    m_qCond.notify_one();
}

/* ---- recorder's thread ---- */

void Recorder::run()
{
    pthread_setname_np(pthread_self(), "recorder");
    /* Its messages carry the name its files begin with: the cell's. */
    log_set_thread_tag(m_limits.baseName.toUtf8().constData());
    for (;;) {
        Unit u;
        bool have = false;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lk(m_qMutex);
            m_qCond.wait_for(lk, std::chrono::milliseconds(200),
                             [this] { return !m_queue.empty() || m_bStopRequest; });
            if (!m_queue.empty()) {
                u = std::move(m_queue.front());
                m_queue.pop_front();
                m_nQueueBytes -= u.data.size();
                have = true;
            } else if (m_bStopRequest) {
                stopping = true;
            }
        }
        if (have)
            process(u);
        if (m_bFailed)
            return;
        if (stopping)
            break;
        tick();
        if (m_bFailed)
            return;
    }
    finish();
    uint64_t dropped;
    {
        std::lock_guard<std::mutex> lk(m_qMutex);
        dropped = m_nDropped;
    }
    if (dropped)
        log_print(LOG_WARN, "%s, %llu units were dropped while the disk fell behind\r\n", "Recorder",
                  (unsigned long long)dropped);
    if (m_nPicturesSkipped)
        log_print(LOG_WARN, "%s, %llu pictures the source did not send were written as empty chunks\r\n",
                  "Recorder", (unsigned long long)m_nPicturesSkipped);
    if (m_nSoundFilled)
        log_print(LOG_WARN, "%s, %llu frames of silence filled sound lost on the way\r\n", "Recorder",
                  (unsigned long long)m_nSoundFilled);
}

void Recorder::refreshStreams()
{
    if ((m_bVideoKnown && m_bAudioKnown) || !m_streamsFn)
        return;
    RecordStreams s;
    m_streamsFn(&s);
    if (!m_bVideoKnown && s.videoCodec != VIDEO_CODEC_NONE) {
        m_streams.videoCodec = s.videoCodec;
        m_bVideoKnown = true;
    }
    if (m_bVideoKnown) {
        mergeSet(m_params.vps, &m_params.vps_len, s.params.vps, s.params.vps_len);
        mergeSet(m_params.sps, &m_params.sps_len, s.params.sps, s.params.sps_len);
        mergeSet(m_params.pps, &m_params.pps_len, s.params.pps, s.params.pps_len);
        noteHeaders(m_params.sps, m_params.sps_len);
    }
    if (!m_bAudioKnown && s.audioCodec != AUDIO_CODEC_NONE) {
        m_streams.audioCodec = s.audioCodec;
        m_streams.sampleRate = s.sampleRate;
        m_streams.channels = s.channels;
        m_streams.audioConfigLen = std::min<int>(s.audioConfigLen, (int)sizeof(m_streams.audioConfig));
        memcpy(m_streams.audioConfig, s.audioConfig, (size_t)std::max(0, m_streams.audioConfigLen));
        m_bAudioKnown = true;
    }
}

void Recorder::process(Unit &u)
{
    if (!m_bAnyUnit) {
        m_bAnyUnit = true;
        m_nFirstUnitMs = u.ms;
    }
    refreshStreams();
    if (u.video)
        addVideo(u);
    else
        addAudio(u);
}

void Recorder::addVideo(Unit &u)
{
    const int codec = m_streams.videoCodec;
    if (codec == VIDEO_CODEC_NONE)
        return;
    if (u.gap)
        m_bVideoGap = true;
    if (isH26x(codec))
        gatherNalUnits(u);
    else
        addWholePicture(u);
}

/* MPEG-4 video and JPEG: one unit, one picture. */
void Recorder::addWholePicture(Unit &u)
{
    const int codec = m_streams.videoCodec;
    Picture p;
    const int vop = codec == VIDEO_CODEC_MP4 ? avi_mpeg4_vop_type(u.data.data(), (int)u.data.size()) : 0;
    if (codec == VIDEO_CODEC_MP4 && vop == 0)
        noteHeaders(u.data.data(), (int)u.data.size()); /* the VOL goes with I-VOPs */
    p.key = vop == 0;
    p.leading = vop == 2;
    p.gap = m_bVideoGap;
    m_bVideoGap = false;
    p.pts = clockNext(m_videoClock, m_audioClock, u.ts, nextPictureTime());
    p.data = std::move(u.data);
    queuePicture(std::move(p));
}

/* H.264/H.265: a picture is every unit from the one that opens its access
 * unit up to the next one that opens another, whether the source delivers
 * whole access units or one unit at a time. */
void Recorder::gatherNalUnits(Unit &u)
{
    const int codec = m_streams.videoCodec;
    if (m_bBuilding && m_bBuildingVcl && u.ts != 0 && u.ts != m_nBuildingTs)
        finishPicture();
    const uint8_t *p = u.data.data();
    const uint8_t *end = p + u.data.size();
    const uint8_t *sc = avc_find_startcode(p, end);
    if (sc > p && m_bBuilding) {
        /* The rest of a unit the source split: it belongs to what is gathered. */
        m_building.data.insert(m_building.data.end(), p, sc);
    }
    const uint8_t *pos = sc;
    const uint8_t *nalu;
    int n = 0;
    while ((nalu = avc_next_nalu(&pos, end, &n)) != nullptr) {
        NalInfo info;
        const NalKind kind = nal_classify(codec, nalu, n, &info);
        if (m_bBuilding && m_bBuildingVcl && info.opens_au)
            finishPicture();
        if (!m_bBuilding && !info.opens_au)
            continue; /* the rest of a picture whose beginning was not seen */
        if (!m_bBuilding)
            beginPicture(u.ts);
        if (m_nBuildingTs == 0)
            m_nBuildingTs = u.ts;
        m_building.data.insert(m_building.data.end(), nalu, nalu + n);
        m_building.key = m_building.key || nal_starts_decoding(&info);
        if (kind == NAL_KIND_VCL) {
            if (!m_bBuildingVcl)
                m_building.leading = codec == VIDEO_CODEC_H265 && (info.type == 8 || info.type == 9);
            m_bBuildingVcl = true;
        } else if (keepParamSet(&m_params, codec, kind, nalu, n)) {
            noteHeaders(nalu, n);
        }
    }
}

/* A new picture is gathered from the unit that opens it on. */
void Recorder::beginPicture(uint32_t ts)
{
    m_building = Picture();
    m_bBuilding = true;
    m_bBuildingVcl = false;
    m_nBuildingTs = ts;
    m_building.gap = m_bVideoGap;
    m_bVideoGap = false;
}

void Recorder::finishPicture()
{
    if (!m_bBuilding || !m_bBuildingVcl)
        return;
    m_bBuilding = false;
    m_bBuildingVcl = false;
    Picture p = std::move(m_building);
    m_building = Picture();
    p.pts = clockNext(m_videoClock, m_audioClock, m_nBuildingTs, nextPictureTime());
    queuePicture(std::move(p));
}

void Recorder::queuePicture(Picture &&p)
{
    p.order = std::max(m_nVideoOrder, p.pts);
    m_nVideoOrder = p.order;
    if (!streamRate(&p.rate, &p.scale, &p.rateStated) || !p.rate)
        p.rate = p.scale = 0;
    m_nLastPictureTicks = p.rate ? pictureTicks(p.rate, p.scale) : 0;
    noteReorder(p.pts);
    m_vq.push_back(std::move(p));
    if (!m_file)
        trimWaiting();
}

void Recorder::addAudio(Unit &u)
{
    const int codec = m_streams.audioCodec;
    if (codec == AUDIO_CODEC_NONE)
        return;
    int64_t t = clockNext(m_audioClock, m_videoClock, u.ts, m_nAudioNext);
    const uint8_t *data = u.data.data();
    const int len = (int)u.data.size();
    if (codec == AUDIO_CODEC_AAC) {
        /* A payload usually carries several ADTS frames: one chunk each,
         * 1024 samples apart. A frame may go on in the next payload; bytes
         * that are no frame (a damaged packet) are left out, since no
         * reader could decode them. */
        const int rate = m_streams.sampleRate > 0 ? m_streams.sampleRate : 48000;
        std::vector<uint8_t> joined;
        if (!m_audioCarry.empty()) {
            /* The rest of the carried frame when the two make a whole one
             * followed by the next (or the end); it begins where the sound
             * left off. A payload that opens with a new frame instead says
             * the carried one lost its end. */
            joined.swap(m_audioCarry);
            joined.insert(joined.end(), data, data + len);
            const int n = adts_frame_length(joined.data(), (int)joined.size());
            const bool complete = n > 0 && (n == (int)joined.size() ||
                                            adts_sync(joined.data() + n, (int)joined.size() - n));
            if (complete || !adts_sync(data, len)) {
                data = joined.data();
                t = m_nAudioNext;
            } else {
                joined.clear();
            }
            m_audioCarry.clear();
        }
        const int whole = joined.empty() ? len : (int)joined.size();
        int at = 0, k = 0;
        while (at < whole) {
            const int n = adts_frame_length(data + at, whole - at);
            if (n > 0) {
                AudioFrame f;
                f.pts = t + (int64_t)k * 1024 * kTicks / rate;
                f.data.assign(data + at, data + at + n);
                m_aq.push_back(std::move(f));
                at += n;
                k++;
            } else if ((adts_sync(data + at, whole - at) || (whole - at == 1 && data[at] == 0xFF)) &&
                       whole - at < kAdtsMaxFrame) {
                m_audioCarry.assign(data + at, data + whole);
                break;
            } else {
                at++;
                while (at < whole && !adts_sync(data + at, whole - at))
                    at++;
            }
        }
        m_nAudioNext = t + (int64_t)k * 1024 * kTicks / rate;
    } else {
        AudioFrame f;
        f.pts = t;
        f.data = std::move(u.data);
        const int bytesPerSecond = std::max(1, m_streams.sampleRate * std::max(1, m_streams.channels));
        m_nAudioNext = t + (int64_t)len * kTicks / bytesPerSecond;
        m_aq.push_back(std::move(f));
    }
    if (!m_file)
        trimWaiting();
}

/* While no file is open: video from its latest usable key frame on (at most
 * kWaitSpan of it), sound from that key frame on. */
void Recorder::trimWaiting()
{
    const int codec = m_streams.videoCodec;
    if (fourccOf(codec)) {
        while (!m_vq.empty() && !m_vq.front().key)
            m_vq.pop_front();
        while (!m_vq.empty() && m_vq.back().order - m_vq.front().order > kWaitSpan) {
            m_vq.pop_front();
            while (!m_vq.empty() && !m_vq.front().key)
                m_vq.pop_front();
        }
        if (!m_vq.empty()) {
            const int64_t start = m_vq.front().pts;
            while (!m_aq.empty() && m_aq.front().pts + audioTicks() / 2 < start)
                m_aq.pop_front();
        }
    }
    while (!m_aq.empty() && m_aq.back().pts - m_aq.front().pts > kWaitSpan)
        m_aq.pop_front();
}

void Recorder::maybeOpen(bool finishing)
{
    if (m_file || m_bFailed || !m_bAnyUnit)
        return;
    const bool video = m_bVideoKnown && fourccOf(m_streams.videoCodec);
    const bool audio = m_bAudioKnown && tagOf(m_streams.audioCodec);
    /* The sound is waited for from the stream's first picture, which may
     * be long before this recording was asked for. */
    uint32_t since = m_nFirstVideoMs.load(std::memory_order_relaxed);
    if (!since)
        since = m_nFirstUnitMs;
    const bool waited = (uint32_t)(sys_os_get_ms() - since) >= kAudioWaitMs;
    if (video) {
        if (m_vq.empty() || !m_vq.front().key)
            return;
        if (!audio && !waited && !finishing)
            return;
    } else {
        if (!audio || m_aq.empty())
            return;
        if (!waited && !finishing)
            return; /* a picture may still come */
    }
    openFile(m_vq.empty() ? nullptr : &m_vq.front());
}

void Recorder::fail(int error, int err, const QString &path)
{
    if (m_bFailed)
        return;
    m_bFailed = true;
    m_bActive.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lk(m_qMutex);
        m_queue.clear();
        m_nQueueBytes = 0;
        m_bStopRequest = true;
    }
    const QString detail = failureDetail(path, err);
    log_print(LOG_ERR, "%s, recording stopped: %s\r\n", "Recorder", detail.toLocal8Bit().constData());
    /* What was written becomes a valid file. */
    closeFile();
    m_vq.clear();
    m_aq.clear();
    report(error, detail);
}

/* Keeps the failure for lastError() and tells the owner's callback. */
void Recorder::report(int error, const QString &detail)
{
    {
        std::lock_guard<std::mutex> lk(m_infoMutex);
        m_nError = error;
        m_sErrorDetail = detail;
    }
    if (m_failedFn)
        m_failedFn(error, detail);
}

bool Recorder::writePicture(Picture &p)
{
    if (p.gap)
        m_file->needKey = true;
    if (m_file->needKey && !p.key)
        return true; /* cannot be decoded without what came before */
    if (m_file->skipLeading && !p.key) {
        /* H.264 names no leading pictures, but after an open-GOP I picture
         * those shown before it are exactly the ones that refer to what
         * came before it; after an IDR none is shown earlier. */
        const bool before = m_streams.videoCodec == VIDEO_CODEC_H264 && p.pts < m_file->keyPts;
        if (p.leading || before)
            return true; /* refers to pictures the file does not have */
        m_file->skipLeading = false;
    }
    const bool rerated = m_file->videoStarted && p.key && rateChanged(p);
    if (rerated)
        log_print(LOG_INFO, "%s, the stream's frame rate went from %u/%u to %u/%u: a new part\r\n",
                  "Recorder", m_file->ctx->rate, m_file->ctx->scale, p.rate, p.scale);
    if (m_file->videoStarted &&
        ((m_bSplitDue && p.key) || rerated || avi_get_file_length(m_file->ctx) > kForcedSplitBytes)) {
        if (!switchFile(p.key ? &p : nullptr))
            return false;
        if (!p.key)
            return true;
    }
    File &f = *m_file;
    if (!f.video)
        return true;
    if (f.frames >= f.maxFrames)
        return true;
    if ((f.ctx->width == 0 || f.ctx->height == 0) && p.key) {
        int width = 0, height = 0;
        avc_parse_video_size(m_streams.videoCodec, p.data.data(), (int)p.data.size(), &width, &height);
        if (width && height) {
            f.ctx->width = width;
            f.ctx->height = height;
            if (avi_update_header(f.ctx) != 0) {
                writeFailed();
                return false;
            }
        }
    }
    if (!placeSkipped(p))
        return false;
    if (f.frames >= f.maxFrames)
        return true;
    const int ret = avi_write_video(f.ctx, p.data.data(), (int)p.data.size(), p.key ? 1 : 0);
    if (ret < 0) {
        writeFailed();
        return false;
    }
    if (ret > 0) {
        if (f.needKey) {
            f.skipLeading = true;
            f.keyPts = p.pts;
        } else if (p.key) {
            /* The pictures after the next key frame refer to the two the
             * file has (a stream whose every anchor is an I picture). */
            f.skipLeading = false;
        }
        if (!f.videoStarted)
            f.startPts = p.pts;
        f.videoStarted = true;
        f.needKey = false;
        f.frames++;
        checkLimits();
    }
    return true;
}

/* Pictures the source never sent (an encoder that skipped some, pictures
 * lost on the way) would leave every picture after them early against the
 * sound in a file counted in pictures: each one's time gets an empty
 * chunk. A reader of the file times pictures by their chunks and shows
 * them through the decoder's reorder delay D: the picture it shows n-th
 * takes the time of the chunk of the (n + D)-th one it decodes. So the
 * empty chunks for a gap before the n-th picture in display order go in
 * before the (n + D)-th picture of the file: before each picture j, as
 * many as the display order misses up to its (j - D)-th picture. No
 * picture comes more than D pictures after its place in display order,
 * so that one is known by then. */
bool Recorder::placeSkipped(const Picture &p)
{
    File &f = *m_file;
    if (!f.rateKnown || (!f.slotsStarted && !p.key))
        return true;
    if (!f.slotsStarted) {
        f.slotsStarted = true;
        f.slotPts = p.pts;
    }
    f.places.push((int64_t)llround((double)(p.pts - f.slotPts) / f.frameTicks));
    const int64_t upTo = f.slotted++ - reorderDepth();
    while (f.shown <= upTo && !f.places.empty()) {
        f.missing = std::max(f.missing, f.places.top() - f.shown);
        f.places.pop();
        f.shown++;
    }
    return skipPictures(f.missing - f.filled);
}

/* What a decoder of the stream holds back: what the headers state, or
 * deeper when the time stamps show more. */
int Recorder::reorderDepth() const
{
    return std::max(m_nStatedReorder, m_nSeenReorder);
}

/* The stream's reordering as its pictures come: how many of the latest
 * ones before a picture in decoding order it is shown before. A clock
 * that steps back is no reordering: only pictures within kLeadRun of it
 * count. */
void Recorder::noteReorder(int64_t pts)
{
    const int64_t near = kLeadRun * frameTicks();
    int later = 0;
    for (int64_t t : m_recentPts)
        later += t > pts && t - pts <= near;
    m_nSeenReorder = std::max(m_nSeenReorder, later);
    m_recentPts.push_back(pts);
    if (m_recentPts.size() > (size_t)kLeadRun)
        m_recentPts.pop_front();
}

bool Recorder::skipPictures(int64_t n)
{
    File &f = *m_file;
    for (; n > 0 && f.frames < f.maxFrames; n--) {
        const int ret = avi_write_video_skip(f.ctx);
        if (ret < 0) {
            writeFailed();
            return false;
        }
        if (ret == 0)
            break;
        f.frames++;
        f.filled++;
        m_nPicturesSkipped++;
        checkLimits();
    }
    return true;
}

bool Recorder::writeAudio(AudioFrame &a)
{
    if (!m_file->audio)
        return true;
    if (!m_file->video && m_bSplitDue && !switchFile(nullptr))
        return false;
    File &f = *m_file;
    if (f.audioFrames >= f.maxAudio)
        return true;
    /* Sound that arrives after the file's first picture but belongs before it. */
    if (f.video && (!f.videoStarted || a.pts + audioTicks() / 2 < f.startPts))
        return true;
    if (!f.soundPlaced) {
        f.soundPlaced = true;
        f.soundEnd = f.video ? (double)f.startPts : (double)a.pts;
    }
    int64_t gap = soundGap(f.soundEnd, a.pts);
    if (gap < 0)
        return true; /* its time is already filled */
    if (gap > 0) {
        /* Silence of the frame's own layout; a layout only a program
         * config element states has none, and the frame after the gap
         * stands in for what was lost. */
        uint8_t silent[ADTS_SILENT_FRAME_MAX];
        int n = adts_silent_frame(a.data.data(), (int)a.data.size(), silent, (int)sizeof(silent));
        const uint8_t *fill = n > 0 ? silent : a.data.data();
        if (n <= 0)
            n = (int)a.data.size();
        for (; gap > 0 && f.audioFrames < f.maxAudio; gap--)
            if (!putSound(fill, n, &m_nSoundFilled))
                return false;
    }
    if (f.audioFrames >= f.maxAudio)
        return true;
    return putSound(a.data.data(), (int)a.data.size());
}

/* Counts into counter what it wrote. */
bool Recorder::putSound(const uint8_t *data, int len, uint64_t *counter)
{
    File &f = *m_file;
    const int ret = avi_write_audio(f.ctx, data, len);
    if (ret < 0) {
        writeFailed();
        return false;
    }
    if (ret > 0) {
        f.audioFrames++;
        if (counter)
            ++*counter;
        f.soundEnd += soundFrameTicks();
        checkLimits();
    }
    return true;
}

/* Frames of silence that go before a sound frame at pts when the file's
 * sound ends at end. Sound lost on the way leaves a gap in the time stamps
 * that a file without time stamps would close up: everything after it
 * would be heard early. Negative when the frame begins more than half a
 * frame before that end: a source restarted on a clock that goes on can
 * send its new sound while the old one's last frames still play, and
 * written it would make everything after it heard late, so it is left
 * out. Only AAC frames have a fixed length to count in. */
int64_t Recorder::soundGap(double end, int64_t pts) const
{
    if (m_streams.audioCodec != AUDIO_CODEC_AAC || m_streams.sampleRate <= 0)
        return 0;
    const double gap = (double)pts - end;
    return std::max<int64_t>(-1, (int64_t)floor(gap / soundFrameTicks() + 0.5));
}

double Recorder::soundFrameTicks() const
{
    return m_streams.sampleRate > 0 ? 1024.0 * kTicks / m_streams.sampleRate : (double)audioTicks();
}

/* Writes what can be written, both streams in time order: a stream waits
 * for the other (at most kInterleaveSpan of it) so each chunk goes out
 * behind everything older. */
void Recorder::drain(bool finishing)
{
    while (m_file && !m_bFailed) {
        File &f = *m_file;
        if (f.video && !f.videoStarted) {
            /* A file starts with its first key frame; older sound is left
             * out, newer sound waits for it. */
            while (!m_vq.empty() && !m_vq.front().key)
                m_vq.pop_front();
            if (m_vq.empty()) {
                while (!m_aq.empty() && m_aq.back().pts - m_aq.front().pts > kWaitSpan)
                    m_aq.pop_front();
                if (finishing)
                    m_aq.clear();
                return;
            }
            const int64_t start = m_vq.front().pts;
            while (!m_aq.empty() && m_aq.front().pts + audioTicks() / 2 < start)
                m_aq.pop_front();
            Picture p = std::move(m_vq.front());
            m_vq.pop_front();
            if (!writePicture(p))
                return;
            continue;
        }
        const bool v = !m_vq.empty();
        const bool a = !m_aq.empty();
        if (!v && !a)
            return;
        bool takeVideo;
        if (v && a) {
            takeVideo = m_vq.front().order <= m_aq.front().pts;
        } else if (v) {
            takeVideo = true;
            if (f.audio && !finishing && m_vq.back().order - m_vq.front().order < kInterleaveSpan)
                return;
        } else {
            takeVideo = false;
            if (f.video && !finishing && m_aq.back().pts - m_aq.front().pts < kInterleaveSpan)
                return;
        }
        if (takeVideo && holdPicture(finishing))
            return;
        if (takeVideo) {
            Picture p = std::move(m_vq.front());
            m_vq.pop_front();
            if (!writePicture(p))
                return;
        } else {
            AudioFrame af = std::move(m_aq.front());
            m_aq.pop_front();
            if (!writeAudio(af))
                return;
        }
    }
}

/* A picture waits until kLeadRun later ones came, so that the stream's
 * reordering is known past it when it is written (placeSkipped); not when
 * the recording ends, nor while the sound runs on more than
 * kInterleaveSpan past it (pictures that stopped coming). */
bool Recorder::holdPicture(bool finishing) const
{
    if (finishing || m_vq.size() > (size_t)kLeadRun)
        return false;
    return m_aq.empty() || m_aq.back().pts - m_vq.front().order <= kInterleaveSpan;
}

void Recorder::tick()
{
    refreshStreams();
    maybeOpen(false);
    if (!m_file)
        return;
    drain(false);
    if (!m_file || m_bFailed)
        return;
    File &f = *m_file;
    if (f.video && !f.rateKnown) {
        uint32_t rate = 0, scale = 0;
        bool stated = false;
        if (streamRate(&rate, &scale, &stated)) {
            setFileRate(rate, scale, stated);
            if (avi_update_header(f.ctx) != 0) {
                writeFailed();
                return;
            }
        }
    }
    const uint32_t now = sys_os_get_ms();
    if (now - m_nLastFlushMs >= kFlushMs) {
        m_nLastFlushMs = now;
        if (avi_flush(f.ctx, ++m_nFlushes % kSyncEvery == 0) != 0)
            writeFailed();
    }
}

/* The recording ends: the picture being gathered completes, the file
 * opens now if it still waited, and both streams end together. */
void Recorder::finish()
{
    refreshStreams();
    finishPicture();
    maybeOpen(true);
    if (!m_file)
        return;
    drain(false);
    if (!m_file)
        return;
    File &f = *m_file;
    if (f.video && f.audio && f.audioFrames + (int64_t)m_aq.size() > 0) {
        /* Pictures and sound frames the file would hold with all that is
         * queued; the longer stream gives up its last ones. */
        int64_t pictures = f.frames;
        bool started = f.videoStarted;
        int64_t start = 0;
        for (const Picture &p : m_vq) {
            if (!started && !p.key)
                continue;
            if (!started)
                start = p.pts;
            started = true;
            pictures++;
        }
        int64_t sound = f.audioFrames;
        if (f.videoStarted)
            start = f.startPts;
        const double audioFrame = soundFrameTicks();
        double soundEnd = f.soundPlaced ? f.soundEnd : (double)start;
        for (const AudioFrame &a : m_aq)
            if (a.pts + audioTicks() / 2 >= start) {
                const int64_t gap = soundGap(soundEnd, a.pts);
                if (gap < 0)
                    continue; /* left out, as writeAudio does */
                const int64_t n = gap + 1; /* with the silence before it */
                sound += n;
                soundEnd += (double)n * audioFrame;
            }
        const double frame = filePictureTicks();
        const double end = std::min(pictures * frame, sound * audioFrame);
        f.maxFrames = std::max<int64_t>(f.frames, (int64_t)floor((end + frame / 2) / frame));
        f.maxAudio = std::max<int64_t>(f.audioFrames, (int64_t)floor((end + audioFrame / 2) / audioFrame));
    }
    drain(true);
    closeFile();
    m_vq.clear();
    m_aq.clear();
}

/* ---- the player's recording entry points ---- */

bool CVideoPlayer::record(const RecordLimits &limits)
{
    return m_pRecorder->start(limits);
}

void CVideoPlayer::stopRecord()
{
    m_pRecorder->stop();
}

void CVideoPlayer::stopRecordSoon()
{
    m_pRecorder->stopSoon();
}

bool CVideoPlayer::isRecording()
{
    return m_pRecorder->isRecording();
}

void CVideoPlayer::onRecord(RecordStreams *)
{
}

void CSrtPlayer::onRecord(RecordStreams *s)
{
    s->videoCodec = m_srtClient.m_nVideoCodec;
    uint8_t vps[SRT_PARAMSET_SIZE], sps[SRT_PARAMSET_SIZE], pps[SRT_PARAMSET_SIZE];
    int vpsLen = 0, spsLen = 0, ppsLen = 0;
    if (s->videoCodec == VIDEO_CODEC_H264)
        m_srtClient.get_h264_params(sps, &spsLen, pps, &ppsLen);
    else if (s->videoCodec == VIDEO_CODEC_H265)
        m_srtClient.get_h265_params(sps, &spsLen, pps, &ppsLen, vps, &vpsLen);
    storeSet(s->params.vps, &s->params.vps_len, vps, vpsLen);
    storeSet(s->params.sps, &s->params.sps_len, sps, spsLen);
    storeSet(s->params.pps, &s->params.pps_len, pps, ppsLen);
    /* Rate, channels and configuration are stored before the codec. */
    s->audioCodec = m_srtClient.m_nAudioCodec;
    if (s->audioCodec != AUDIO_CODEC_NONE) {
        s->sampleRate = m_srtClient.m_nSampleRate;
        s->channels = m_srtClient.m_nChannels;
        s->audioConfigLen = std::min<int>(m_srtClient.m_nAudioConfigLen, (int)sizeof(s->audioConfig));
        memcpy(s->audioConfig, m_srtClient.m_pAudioConfig, (size_t)s->audioConfigLen);
    }
}
