/* SRT player: CVideoPlayer completed with a CSrtClient source. */
#include "srt_player.h"

#include <algorithm>
#include <cstdlib>

#include "audio_decoder.h"
#include "srt_listen.h"
#include "sys_os.h"
#include "video_decoder.h"

extern "C" {
#include "media_codec.h"
#include "util.h"
}

// Connects an SRT client to the video player's decoders. The client's callbacks get the player as
// userdata and forward to it: notifications open the decoders once a codec is known, and units go
// on to playVideo and playAudio. Decoded frames come back for the probe, and sound also feeds peak
// meters that another thread may read, which is why those are atomic. open() must register the
// callbacks before play() starts the client, and close() ends the recording, then the client, then
// the base player.
int srt_notify_callback(int code, void *userdata)
{
    static_cast<CSrtPlayer *>(userdata)->onNotify(code);
    return 0;
}

int srt_video_callback(uint8_t *data, int len, uint32_t ts, void *userdata)
{
    static_cast<CSrtPlayer *>(userdata)->onVideo(data, len, ts);
    return 0;
}

int srt_audio_callback(uint8_t *data, int len, uint32_t ts, void *userdata)
{
    static_cast<CSrtPlayer *>(userdata)->onAudio(data, len, ts);
    return 0;
}

CSrtPlayer::CSrtPlayer(QObject *parent)
    : CVideoPlayer(parent), m_nMeterChannels(0)
{
    for (auto &p : m_nPeaks)
        p = 0;
}

CSrtPlayer::~CSrtPlayer()
{
    // Closing here, while the members still exist, keeps a late callback from reaching a player
    // that is partly destroyed.
    close();
}

bool CSrtPlayer::open(QString fileName, WId hWnd)
{
    // Whatever was open before is shut down first, so the client is idle when its callbacks are
    // set again below.
    close();
    CVideoPlayer::open(fileName, hWnd);

    char scheme[URL_SCHEME_SIZE] = {0};
    char user[URL_CRED_SIZE] = {0};
    char pass[URL_CRED_SIZE] = {0};
    char host[URL_HOST_SIZE] = {0};
    char path[URL_PATH_SIZE] = {0};
    int port = -1;
    QByteArray url = fileName.toUtf8();
    url_split(url.constData(), scheme, sizeof(scheme), user, sizeof(user), pass, sizeof(pass),
              host, sizeof(host), &port, path, sizeof(path));
    /* A listener may leave out the host: it listens on every address. */
    if ((host[0] == '\0' && srt_url_mode(url.constData()) != SRT_MODE_LISTENER) || port < 1) {
        return false;
    }
    // Credentials in the URL replace the stored ones; an empty field leaves the stored value as it
    // is.
    if (user[0] != '\0') {
        m_acct = QString::fromUtf8(user);
    }
    if (pass[0] != '\0') {
        m_pass = QString::fromUtf8(pass);
    }

    m_srtClient.set_notify_cb(srt_notify_callback, this);
    m_srtClient.set_audio_cb(srt_audio_callback);
    m_srtClient.set_video_cb(srt_video_callback);
    return true;
}

bool CSrtPlayer::play()
{
    QByteArray url = m_sFileName.toUtf8();
    QByteArray user = m_acct.toUtf8();
    QByteArray pass = m_pass.toUtf8();
    if (m_srtClient.srt_start(url.constData(), user.constData(), pass.constData()) == 1) {
        m_bPlaying = true;
        return true;
    }
    // A failed start leaves the flag alone, so the result is still true if the player was already
    // playing.
    return m_bPlaying;
}

bool CSrtPlayer::stop()
{
    if (m_bPlaying || m_bPaused) {
        m_srtClient.srt_stop();
    }
    m_bPlaying = false;
    m_bPaused = false;
    return false;
}

// Toggles between playing and paused. The result is the paused state, not success: pausing gives
// true, resuming gives false, and a resume the client refuses gives true because the player is
// still paused.
bool CSrtPlayer::pause()
{
    if (m_bPlaying) {
        if (m_srtClient.srt_pause()) {
            m_bPlaying = false;
            m_bPaused = true;
            return true;
        }
        return m_bPaused;
    }
    if (m_bPaused) {
        if (m_srtClient.srt_play()) {
            m_bPlaying = true;
            m_bPaused = false;
            return false;
        }
        return m_bPaused;
    }
    return false;
}

void CSrtPlayer::close()
{
    /* A recording still finishing its files (stopRecordSoon) reads what the
     * client knows of its streams: it ends before the client is stopped. */
    stopRecord();
    /* The client first: once srt_close returns no callback runs, so the
     * decoders and queues can be released without a unit arriving. */
    m_srtClient.srt_stop();
    m_srtClient.srt_close();
    m_bPlaying = false;
    m_bPaused = false;
    CVideoPlayer::close();
}

bool CSrtPlayer::seek(int pos)
{
    if (pos < 0 || pos > 100) {
        return false;
    }
    // getDuration() is 0 for this source, so even a position in range, such as 50, ends in 0 > 0
    // and is refused.
    return getDuration() > 0;
}

unsigned int CSrtPlayer::getVideoClock()
{
    return 90000;
}

unsigned int CSrtPlayer::getAudioClock()
{
    // Sound time stamps count at 90 kHz like the video's, whatever the sample rate: a step of
    // 90000 is one second.
    return 90000;
}

int64_t CSrtPlayer::getElapse()
{
    return 0;
}

int64_t CSrtPlayer::getDuration()
{
    return 0;
}

int CSrtPlayer::getVideoCodec()
{
    return m_srtClient.m_nVideoCodec;
}

int CSrtPlayer::getAudioCodec()
{
    return m_srtClient.m_nAudioCodec;
}

void CSrtPlayer::onNotify(int code)
{
    if (code == NOTIFY_VIDEO_READY && m_srtClient.m_nVideoCodec != VIDEO_CODEC_NONE) {
        openVideo(m_srtClient.m_nVideoCodec, nullptr, 0);
    } else if (code == NOTIFY_AUDIO_READY && m_srtClient.m_nAudioCodec != AUDIO_CODEC_NONE) {
        openAudio(m_srtClient.m_nAudioCodec, m_srtClient.m_nSampleRate, m_srtClient.m_nChannels,
                  0);
    } else if (code == NOTIFY_CONNECT_FAILED || code == NOTIFY_STOPPED) {
        // The reason goes out ahead of the general notify signal, which follows for every code,
        // failures included.
        emit failed(getFailReason());
    }
    emit notify(code);
}

void CSrtPlayer::getSrtStats(SrtStats *out)
{
    m_srtClient.get_stats(out);
}

QString CSrtPlayer::getFailReason()
{
    char buf[SRT_REASON_SIZE];
    m_srtClient.get_reason(buf, sizeof(buf));
    return QString::fromUtf8(buf);
}

QString CSrtPlayer::getUnsupportedAudio()
{
    char buf[32];
    m_srtClient.get_unsupported_audio(buf, sizeof(buf));
    return QString::fromUtf8(buf);
}

std::vector<SrtTrack> CSrtPlayer::getTracks()
{
    SrtTrack tracks[SRT_MAX_TRACKS];
    const int n = m_srtClient.get_tracks(tracks, SRT_MAX_TRACKS);
    // Only the first n entries were filled in by the client, so only those are copied out.
    return std::vector<SrtTrack>(tracks, tracks + n);
}

bool CSrtPlayer::isHardwareDecoding()
{
    return m_bVideoInited && isHardware();
}

int CSrtPlayer::takeAudioPeaks(float *peaks, int maxChannels)
{
    const int n = std::min(m_nMeterChannels.load(), maxChannels);
    // exchange(0) reads and clears in one step, so each call returns the loudest sample since the
    // last one. Dividing by 32768 scales it to 0..1: 16384 gives 0.5, and a full negative swing
    // gives exactly 1.0.
    for (int c = 0; c < n; c++)
        peaks[c] = (float)m_nPeaks[c].exchange(0) / 32768.0f;
    return n;
}

void CSrtPlayer::onAudioDecoded(const AVFrame *frame)
{
    meterAudio(frame);
    m_probe.onAudio(frame, sys_os_get_ms());
}

void CSrtPlayer::onVideoDecoded(const AVFrame *frame)
{
    m_probe.onPicture(frame, sys_os_get_ms());
}

void CSrtPlayer::meterAudio(const AVFrame *frame)
{
    /* The decoder hands out interleaved signed 16-bit samples. */
    if (!frame || frame->format != AV_SAMPLE_FMT_S16 || !frame->data[0])
        return;
    const int channels = std::min(frame->ch_layout.nb_channels, SRT_PLAYER_MAX_METER_CHANNELS);
    if (channels <= 0)
        return;
    uint32_t peak[SRT_PLAYER_MAX_METER_CHANNELS] = {0};
    const int16_t *s = reinterpret_cast<const int16_t *>(frame->data[0]);
    // The step covers all channels of the frame, including those beyond the metered ones;
    // otherwise the samples of different channels would mix.
    const int stride = frame->ch_layout.nb_channels;
    for (int i = 0; i < frame->nb_samples; i++, s += stride) {
        for (int c = 0; c < channels; c++) {
            // Widened to int before abs, because 32768, the magnitude of -32768, does not fit in
            // 16 bits.
            const uint32_t v = (uint32_t)std::abs((int)s[c]);
            if (v > peak[c])
                peak[c] = v;
        }
    }
    for (int c = 0; c < channels; c++) {
        uint32_t cur = m_nPeaks[c].load();
        // Raises the stored peak, never lowers it. When the exchange fails, cur is reloaded and
        // compared again: if 500 is stored and takeAudioPeaks clears it meanwhile, a new peak of
        // 900 is still written over the 0.
        while (peak[c] > cur && !m_nPeaks[c].compare_exchange_weak(cur, peak[c])) {
        }
    }
    // Published after the peaks, so a reader that sees a larger channel count finds values already
    // stored for the added channels.
    m_nMeterChannels = channels;
}

void CSrtPlayer::onVideo(uint8_t *data, int len, uint32_t ts)
{
    playVideo(data, len, ts);
}

void CSrtPlayer::onAudio(uint8_t *data, int len, uint32_t ts)
{
    playAudio(data, len, ts);
}
