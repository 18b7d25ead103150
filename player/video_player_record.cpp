/* Recording control of the player: AVI files written from the compressed
 * units on the delivering thread.
 *
 * record/stopRecord run on the UI thread; recordVideo/recordAudio and the
 * file switch run on the delivering thread with m_pRecordMutex held. record
 * sets m_bRecording only once the file is open and described, so the
 * delivering thread never sees a half-prepared file. */
#include <string.h>

#include <QFile>

#include "media_codec.h"
#include "media_parse.h"
#include "media_util.h"
#include "srt_player.h"
#include "sys_log.h"
#include "sys_os.h"
#include "utils.h"
#include "video_player.h"

namespace {

const uint32_t kDefaultRecordLimit = 0x40000000u; /* 1 GiB when "recordSize" is 0 */
/* The largest size the settings dialog offers, in KB (1 GiB). The writer's
 * 32-bit offsets need files below 2 GiB. */
const int32_t kMaxRecordSizeKb = 1048576;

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
    {AUDIO_CODEC_AAC, 255}, {AUDIO_CODEC_G722, 655},
};

int codecOfFile(const avi_file_context *ctx)
{
    if (!(ctx->flags & AVI_FLAG_VIDEO))
        return VIDEO_CODEC_NONE;
    for (const FourccCodec &f : kFourccCodecs)
        if (memcmp(ctx->fourcc, f.fourcc, 4) == 0)
            return f.codec;
    return VIDEO_CODEC_NONE;
}

/* An MPEG-4 Part 2 payload is a key frame when its VOP is intra coded
 * (vop_coding_type 0 right after the 00 00 01 B6 start code). */
bool mpeg4HasIntraVop(const uint8_t *data, int len)
{
    for (int i = 0; i + 4 < len; i++)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
            return (data[i + 4] >> 6) == 0;
    return false;
}

/* A picture arrives as one access unit with its parameter sets and SEI. */
bool isKeyUnit(int codec, const uint8_t *data, int len)
{
    switch (codec) {
    case VIDEO_CODEC_H264:
    case VIDEO_CODEC_H265:
        return avc_is_key_frame(data, len, codec) != 0;
    case VIDEO_CODEC_MP4:
        return mpeg4HasIntraVop(data, len);
    case VIDEO_CODEC_MJPEG:
        return true;
    default:
        return false;
    }
}

/* Length of the ADTS frame at data (header included) when a whole, sane one
 * is there; 0 otherwise. */
int adtsFrameLength(const uint8_t *data, int len)
{
    if (len < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0)
        return 0;
    int n = ((data[3] & 0x03) << 11) | (data[4] << 3) | (data[5] >> 5);
    int header = (data[1] & 0x01) ? 7 : 9;
    return n >= header && n <= len ? n : 0;
}

QString newRecordPath(const QString &name)
{
    return getRecordPath() + "/" + getTempFile(name, ".avi");
}

/* Appends one parameter set to the joined buffer, bounded by its size. */
void joinSet(uint8_t *joined, int &joinedLen, int joinedSize, const uint8_t *set, int len)
{
    if (len > 0 && joinedLen + len <= joinedSize) {
        memcpy(joined + joinedLen, set, (size_t)len);
        joinedLen += len;
    }
}

} // namespace

bool CVideoPlayer::record(QString filepath)
{
    if (m_bRecording)
        return true;

    QString path = newRecordPath(filepath);
    m_sRecordName = filepath;
    QByteArray local = QFile::encodeName(path);
    m_pAviCtx = avi_write_open(local.constData());
    if (!m_pAviCtx) {
        log_print(LOG_ERR, "%s, avi_write_open failed. %s\r\n", "record", local.constData());
        return false;
    }
    memset(&m_paramSets, 0, sizeof(m_paramSets));
    m_bParamSetsWritten = false;
    if (onRecord()) {
        m_bRecording = true;
        return true;
    }
    avi_write_close(m_pAviCtx);
    m_pAviCtx = nullptr;
    return false;
}

void CVideoPlayer::stopRecord()
{
    sys_os_mutex_enter(m_pRecordMutex);
    memset(&m_paramSets, 0, sizeof(m_paramSets));
    m_bRecording = false;
    m_bParamSetsWritten = false;
    if (m_pAviCtx) {
        avi_write_close(m_pAviCtx);
        m_pAviCtx = nullptr;
    }
    sys_os_mutex_leave(m_pRecordMutex);
}

void CVideoPlayer::recordVideo(uint8_t *data, int len)
{
    if (!m_pAviCtx)
        return; /* stopRecord finished the file while this thread waited */
    int codec = codecOfFile(m_pAviCtx);
    if ((codec == VIDEO_CODEC_H264 || codec == VIDEO_CODEC_H265) && !m_bParamSetsWritten) {
        if (avc_get_h26x_paramsets(data, len, codec, &m_paramSets)) {
            avi_write_nalu(m_pAviCtx, m_paramSets.vps, m_paramSets.vps_len, m_paramSets.sps,
                           m_paramSets.sps_len, m_paramSets.pps, m_paramSets.pps_len);
            m_bParamSetsWritten = true;
        }
    }
    recordVideoEx(data, len);
    if (recordSwitchCheck())
        recordFileSwitch();
}

void CVideoPlayer::recordVideoEx(uint8_t *data, int len)
{
    int codec = codecOfFile(m_pAviCtx);
    if (m_pAviCtx->width == 0 || m_pAviCtx->height == 0) {
        avc_parse_video_size(codec, data, len, &m_pAviCtx->width, &m_pAviCtx->height);
        if (m_pAviCtx->width != 0 && m_pAviCtx->height != 0)
            avi_update_header(m_pAviCtx);
    }
    bool key = isKeyUnit(codec, data, len);
    /* MPEG-4 pictures before the first intra VOP cannot be decoded: a file
     * starts with a key frame, as H.264/H.265 files do in the writer. */
    if (codec == VIDEO_CODEC_MP4 && m_pAviCtx->video_frames == 0 && !key)
        return;
    avi_write_video(m_pAviCtx, data, len, key ? 1 : 0);
}

void CVideoPlayer::recordAudio(uint8_t *data, int len)
{
    if (!m_pAviCtx)
        return;
    if (m_pAviCtx->format_tag != AVI_FORMAT_TAG_AAC) {
        avi_write_audio(m_pAviCtx, data, len);
    } else {
        /* A PES payload usually carries several ADTS frames. Each becomes a
         * chunk of its own, so every chunk holds exactly one raw frame once
         * the writer has taken its header off; whatever does not parse as a
         * frame goes out whole, as before. */
        int pos = 0;
        while (pos < len) {
            int n = adtsFrameLength(data + pos, len - pos);
            if (n == 0)
                n = len - pos;
            avi_write_audio(m_pAviCtx, data + pos, n);
            pos += n;
        }
    }
    if (recordSwitchCheck())
        recordFileSwitch();
}

bool CVideoPlayer::recordSwitchCheck()
{
    uint64_t length = avi_get_file_length(m_pAviCtx);
    uint32_t time = avi_get_media_time(m_pAviCtx);

    /* A hand-edited settings file may hold any number. Sizes the dialog
     * cannot give fall back to the built-in cap: their product in 32 bits
     * would wrap to a limit of a few bytes (a new file per unit) or let a
     * file grow past what its offsets can address. */
    int32_t size = getRecordSize();
    uint32_t limit = (size <= 0 || size > kMaxRecordSizeKb) ? kDefaultRecordLimit
                                                            : (uint32_t)size * 1024u;
    if (length > limit)
        return true;

    /* No time limit for 0 or less; 64 bits so a large value cannot wrap to
     * a split every few hundred milliseconds. */
    int32_t seconds = getRecordTime();
    return seconds > 0 && (uint64_t)seconds * 1000u < time;
}

void CVideoPlayer::recordFileSwitch()
{
    QByteArray local = QFile::encodeName(newRecordPath(m_sRecordName));
    avi_file_context *next = avi_write_open(local.constData());
    if (!next)
        return; /* keep the current file; the check fires again with the next unit */

    avi_file_context *cur = m_pAviCtx;
    if (cur->flags & AVI_FLAG_VIDEO) {
        avi_calc_fps(cur);
        char fourcc[5] = {0};
        memcpy(fourcc, cur->fourcc, 4);
        avi_set_video_info(next, cur->fps, cur->width, cur->height, fourcc);
        avi_set_video_extra_info(next, cur->video_extra, cur->video_extra_len);
    }
    if (cur->flags & AVI_FLAG_AUDIO) {
        avi_set_audio_info(next, cur->channels, cur->sample_rate, cur->format_tag);
        avi_set_audio_extra_info(next, cur->audio_extra, cur->audio_extra_len);
    }
    avi_write_close(cur);
    avi_update_header(next);
    m_pAviCtx = next;
    if (m_paramSets.vps_len > 0 || m_paramSets.sps_len > 0 || m_paramSets.pps_len > 0)
        avi_write_nalu(next, m_paramSets.vps, m_paramSets.vps_len, m_paramSets.sps, m_paramSets.sps_len,
                       m_paramSets.pps, m_paramSets.pps_len);
}

bool CSrtPlayer::onRecord()
{
    avi_file_context *ctx = m_pAviCtx;
    const int setSize = 512;
    uint8_t vps[setSize], sps[setSize], pps[setSize];
    int vpsLen = 0, spsLen = 0, ppsLen = 0;
    uint8_t joined[3 * setSize];
    int joinedLen = 0;

    switch (m_srtClient.m_nVideoCodec) {
    case VIDEO_CODEC_H264:
        avi_set_video_info(ctx, 0, 0, 0, "H264");
        m_srtClient.get_h264_params(sps, &spsLen, pps, &ppsLen);
        break;
    case VIDEO_CODEC_H265:
        avi_set_video_info(ctx, 0, 0, 0, "H265");
        m_srtClient.get_h265_params(sps, &spsLen, pps, &ppsLen, vps, &vpsLen);
        break;
    case VIDEO_CODEC_MJPEG:
        avi_set_video_info(ctx, 0, 0, 0, "JPEG");
        break;
    case VIDEO_CODEC_MP4:
        avi_set_video_info(ctx, 0, 0, 0, "MP4V");
        break;
    default:
        break;
    }
    joinSet(joined, joinedLen, (int)sizeof(joined), vps, vpsLen);
    joinSet(joined, joinedLen, (int)sizeof(joined), sps, spsLen);
    joinSet(joined, joinedLen, (int)sizeof(joined), pps, ppsLen);
    if (joinedLen > 0)
        avi_set_video_extra_info(ctx, joined, joinedLen);

    for (const AudioTag &a : kAudioTags) {
        if (a.codec != m_srtClient.m_nAudioCodec)
            continue;
        avi_set_audio_info(ctx, m_srtClient.m_nChannels, m_srtClient.m_nSampleRate, a.tag);
        if (a.codec == AUDIO_CODEC_AAC)
            avi_set_audio_extra_info(ctx, m_srtClient.m_pAudioConfig, m_srtClient.m_nAudioConfigLen);
    }

    avi_update_header(ctx);
    /* The captured parameter sets open the file as chunks of their own. They
     * are not written again as one joined picture unit: counted as a key
     * frame, it would let the predicted pictures up to the stream's next IDR
     * in, and none of those can be decoded. The video starts at that IDR. */
    int codec = m_srtClient.m_nVideoCodec;
    if ((ctx->flags & AVI_FLAG_VIDEO) && joinedLen > 0 &&
        avc_get_h26x_paramsets(joined, joinedLen, codec, &m_paramSets)) {
        avi_write_nalu(ctx, m_paramSets.vps, m_paramSets.vps_len, m_paramSets.sps, m_paramSets.sps_len,
                       m_paramSets.pps, m_paramSets.pps_len);
        m_bParamSetsWritten = true;
    }
    return true;
}
