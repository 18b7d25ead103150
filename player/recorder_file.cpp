/* Recorder: the file side of a recording. A part is named and created,
 * its header describes the streams it will hold, its size and time are
 * checked against the recording's limits, and it is closed into a
 * finished file; a failed write of the writer stops the recording. All on
 * the recorder's thread. */
#include "recorder_file.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include <QDir>
#include <QFile>

#include "media_parse.h"
#include "sys_log.h"
#include "sys_os.h"

namespace {

struct FourccCodec {
    const char *fourcc;
    int codec;
};
const FourccCodec kFourccCodecs[] = {
    {"H264", VIDEO_CODEC_H264},
    {"H265", VIDEO_CODEC_H265},
    {"JPEG", VIDEO_CODEC_MJPEG},
    {"MP4V", VIDEO_CODEC_MP4},
};

struct AudioTag {
    int codec;
    uint16_t tag;
};
const AudioTag kAudioTags[] = {
    {AUDIO_CODEC_G711A, 6}, {AUDIO_CODEC_G711U, 7}, {AUDIO_CODEC_G726, 100},
    {AUDIO_CODEC_AAC, AVI_FORMAT_TAG_AAC}, {AUDIO_CODEC_G722, 655},
};

int errorOf(int err, bool opening)
{
    if (err == ENOSPC || err == EDQUOT)
        return RECORD_ERR_NO_SPACE;
    if (err == EFBIG)
        return RECORD_ERR_TOO_LARGE;
    return opening ? RECORD_ERR_CREATE : RECORD_ERR_WRITE;
}

} // namespace

const char *Recorder::fourccOf(int codec)
{
    for (const FourccCodec &f : kFourccCodecs)
        if (f.codec == codec)
            return f.fourcc;
    return nullptr;
}

uint16_t Recorder::tagOf(int codec)
{
    for (const AudioTag &a : kAudioTags)
        if (a.codec == codec)
            return a.tag;
    return 0;
}

/* first: the picture the file's video will begin with, when known. */
bool Recorder::openFile(const Picture *first)
{
    if (!createFile())
        return false;
    File &f = *m_file;
    const char *fourcc = m_bVideoKnown ? fourccOf(m_streams.videoCodec) : nullptr;
    if (fourcc)
        describeVideo(fourcc, first);
    describeAudio();
    if (avi_update_header(f.ctx) != 0) {
        writeFailed();
        return false;
    }
    if (isH26x(m_streams.videoCodec))
        avi_write_nalu(f.ctx, m_params.vps, m_params.vps_len, m_params.sps, m_params.sps_len,
                       m_params.pps, m_params.pps_len);
    f.needKey = f.video;
    m_bSplitDue = false;
    m_nLastFlushMs = sys_os_get_ms();

    QByteArray shown = QFile::encodeName(QDir::toNativeSeparators(f.path));
    log_print(LOG_INFO, "%s, recording to [%s]: video %.4s %u/%u, audio %s\r\n", "Recorder",
              shown.constData(), f.video ? fourcc : "none", f.ctx->rate, f.ctx->scale,
              f.audio ? "yes" : (m_bAudioKnown ? "not recordable" : "none within 2 s"));
    return true;
}

/* The bare name of a part made now: the recording's name and the time, by
 * the rule snapshots follow too. */
static QString stampedName(const QString &prefix)
{
    const QByteArray p = prefix.toUtf8();
    QByteArray name(sys_os_stamped_name(nullptr, 0, p.constData(), ".avi"), Qt::Uninitialized);
    sys_os_stamped_name(name.data(), (size_t)name.size() + 1, p.constData(), ".avi");
    return QString::fromUtf8(name);
}

/* The next part's file, named after the recording and the time, listed in
 * files() once it exists. */
bool Recorder::createFile()
{
    const QString path = m_limits.folder + QLatin1Char('/') + stampedName(m_limits.baseName);
    const QByteArray local = QFile::encodeName(path);
    avi_file_context *ctx = avi_write_open(local.constData());
    if (!ctx) {
        const int err = errno;
        fail(errorOf(err, true), err, path);
        return false;
    }
    m_file.reset(new File);
    m_file->ctx = ctx;
    m_file->path = QFile::decodeName(ctx->path);
    std::lock_guard<std::mutex> lk(m_infoMutex);
    m_files << m_file->path;
    return true;
}

/* The video stream's header: its size (from the first picture, else the
 * parameter sets), its rate and, for H.264/H.265, the parameter sets. */
void Recorder::describeVideo(const char *fourcc, const Picture *first)
{
    File &f = *m_file;
    const int vcodec = m_streams.videoCodec;
    int width = 0, height = 0;
    if (first)
        avc_parse_video_size(vcodec, first->data.data(), (int)first->data.size(), &width, &height);
    if ((width == 0 || height == 0) && m_params.sps_len > 0)
        avc_parse_video_size(vcodec, m_params.sps, m_params.sps_len, &width, &height);
    avi_set_video_info(f.ctx, 25, width, height, fourcc);
    /* The rate of the stretch of stream the file begins with: the
     * latest one may already be a later source's. */
    uint32_t rate = 0, scale = 0;
    bool stated = false;
    if (first && first->rate)
        setFileRate(first->rate, first->scale, first->rateStated);
    else if (streamRate(&rate, &scale, &stated))
        setFileRate(rate, scale, stated);
    if (isH26x(vcodec)) {
        uint8_t joined[3 * H26X_PARAMSET_MAX];
        int joinedLen = 0;
        const uint8_t *sets[3] = {m_params.vps, m_params.sps, m_params.pps};
        const int lens[3] = {vcodec == VIDEO_CODEC_H265 ? m_params.vps_len : 0, m_params.sps_len,
                             m_params.pps_len};
        for (int i = 0; i < 3; i++) {
            memcpy(joined + joinedLen, sets[i], (size_t)lens[i]);
            joinedLen += lens[i];
        }
        if (joinedLen > 0)
            avi_set_video_extra_info(f.ctx, joined, joinedLen);
    }
    f.video = true;
}

/* The sound stream's header, when the stream has sound a file can hold. */
void Recorder::describeAudio()
{
    const uint16_t tag = m_bAudioKnown ? tagOf(m_streams.audioCodec) : 0;
    if (!tag)
        return;
    File &f = *m_file;
    avi_set_audio_info(f.ctx, m_streams.channels, m_streams.sampleRate, tag);
    if (tag == AVI_FORMAT_TAG_AAC && m_streams.audioConfigLen > 0)
        avi_set_audio_extra_info(f.ctx, m_streams.audioConfig, m_streams.audioConfigLen);
    f.audio = true;
    f.sampleRate = m_streams.sampleRate;
}

void Recorder::closeFile()
{
    if (!m_file)
        return;
    File &f = *m_file;
    if (f.video && !f.rateKnown) {
        uint32_t rate = 0, scale = 0;
        if (frameRate(&rate, &scale))
            avi_set_video_rate(f.ctx, rate, scale);
    }
    const int frames = f.frames, sound = f.audioFrames;
    const int ret = avi_write_close(f.ctx);
    f.ctx = nullptr;
    QByteArray shown = QFile::encodeName(QDir::toNativeSeparators(f.path));
    if (ret == 0)
        log_print(LOG_INFO, "%s, finished [%s]: %d pictures, %d sound frames\r\n", "Recorder",
                  shown.constData(), frames, sound);
    m_file.reset();
}

/* The open file's writer failed: the recording stops with its reason. */
void Recorder::writeFailed()
{
    const File &f = *m_file;
    fail(errorOf(avi_get_error(f.ctx), false), avi_get_error(f.ctx), f.path);
}

void Recorder::checkLimits()
{
    File &f = *m_file;
    if (avi_get_file_length(f.ctx) > m_limits.maxBytes)
        m_bSplitDue = true;
    if (m_limits.maxSeconds > 0) {
        const double ticks = f.video ? f.frames * filePictureTicks() : (double)f.audioFrames * audioTicks();
        if (ticks > (double)m_limits.maxSeconds * kTicks)
            m_bSplitDue = true;
    }
}

/* The current file ends here and the next part begins (its video with
 * the key frame first, when there is one). */
bool Recorder::switchFile(const Picture *first)
{
    closeFile();
    return openFile(first);
}

/* A key frame whose stream runs at another rate than the file counts in:
 * a source restarted with other settings. Rates the headers state are
 * exact; rates seen in time stamps change by more than their rounding. */
bool Recorder::rateChanged(const Picture &p) const
{
    const File &f = *m_file;
    if (!f.rateKnown || !p.rate || !p.scale)
        return false;
    const uint64_t was = (uint64_t)f.ctx->rate * p.scale, now = (uint64_t)p.rate * f.ctx->scale;
    if (p.rateStated && f.rateStated)
        return was != now;
    return (double)(was > now ? was - now : now - was) > 0.01 * (double)std::min(was, now);
}

/* The file counts its pictures in this rate from now on, and its time is
 * what its header says: a later change of the stream's rate is a new part
 * (rateChanged). */
void Recorder::setFileRate(uint32_t rate, uint32_t scale, bool stated)
{
    File &f = *m_file;
    avi_set_video_rate(f.ctx, rate, scale);
    f.rateKnown = true;
    f.rateStated = stated;
    f.frameTicks = (double)kTicks * scale / rate;
}

double Recorder::filePictureTicks() const
{
    return m_file && m_file->rateKnown ? m_file->frameTicks : (double)frameTicks();
}
