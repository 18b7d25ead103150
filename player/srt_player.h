/* CSrtPlayer: the player fed by one SRT connection.
 *
 * Owns a CSrtClient, registers its callbacks, opens the decoders when the
 * client reports a stream and passes every client event on through notify.
 * The client's receive thread runs the callbacks; the UI thread calls the
 * rest and destroys the player. A callback never calls close or stop of its
 * own player.
 */
#ifndef SRTCLIENT_SRT_PLAYER_H
#define SRTCLIENT_SRT_PLAYER_H

#include <atomic>
#include <vector>

#include "srt_cln.h"
#include "stream_probe.h"
#include "video_player.h"

#define SRT_PLAYER_MAX_METER_CHANNELS 8

class CSrtPlayer : public CVideoPlayer
{
    Q_OBJECT

public:
    explicit CSrtPlayer(QObject *parent = nullptr);
    ~CSrtPlayer() override;

    /* False for an address without host or port (nothing registered). */
    bool open(QString fileName, WId hWnd) override;
    /* Starts the client; true once its receive thread runs. */
    bool play() override;
    /* Stops the client; always false. */
    bool stop() override;
    bool pause() override;
    /* Stops the client (no callback runs afterwards), then releases the rest. */
    void close() override;
    bool seek(int pos) override;
    void onRecord(RecordStreams *streams) override;
    unsigned int getVideoClock() override;
    unsigned int getAudioClock() override;
    int64_t getElapse() override;
    int64_t getDuration() override;
    /* The client's codec ids, read at the moment of the call. */
    int getVideoCodec() override;
    int getAudioCodec() override;

    /* Transport figures of the current connection. Any thread. */
    void getSrtStats(SrtStats *out);
    /* Why the connection was refused or ended; empty when it was not. Any thread. */
    QString getFailReason();
    /* The address's port (the one listened on in listener mode). UI thread. */
    int getPort() const { return m_srtClient.get_port(); }
    /* The audio format the stream carries but cannot be played ("MP2"),
     * after notify(NOTIFY_AUDIO_UNSUPPORTED); empty otherwise. Any thread. */
    QString getUnsupportedAudio();
    /* The streams the multiplex holds, the played ones marked. Any thread. */
    std::vector<SrtTrack> getTracks();
    /* Highest absolute sample of each channel (0..1) among the decoded audio
     * since the previous call, which starts the next period; returns the
     * channel count, 0 before audio plays. One reader (the cell, UI thread). */
    int takeAudioPeaks(float *peaks, int maxChannels);
    /* What the decoded pictures and sound showed lately (the wall's
     * alarms read it). Any thread. */
    ProbeState getProbe() const { return m_probe.get(); }
    /* Whether the video decoder drew on a hardware device; false before video. */
    bool isHardwareDecoding();

    /* Receive thread. */
    void onNotify(int code);
    void onVideo(uint8_t *data, int len, uint32_t ts);
    void onAudio(uint8_t *data, int len, uint32_t ts);
    /* Audio decode thread: records the peaks of one decoded frame. */
    void meterAudio(const AVFrame *frame);

signals:
    /* Raised on the receive thread just before notify(NOTIFY_CONNECT_FAILED)
     * or notify(NOTIFY_STOPPED), with the client's reason (may be empty). */
    void failed(QString reason);

protected:
    void onAudioDecoded(const AVFrame *frame) override;
    /* Video decode thread: the picture goes past the probe. */
    void onVideoDecoded(const AVFrame *frame) override;

private:
    CSrtClient m_srtClient;

    /* Written by the audio decode thread (raised only), taken by the reader. */
    std::atomic<uint32_t> m_nPeaks[SRT_PLAYER_MAX_METER_CHANNELS];
    std::atomic<int> m_nMeterChannels;
    /* Fed by the decode threads (one per kind), read by any thread. */
    CStreamProbe m_probe;
};

/* Client callbacks; userdata is the player. Each returns 0. */
int srt_notify_callback(int code, void *userdata);
int srt_video_callback(uint8_t *data, int len, uint32_t ts, void *userdata);
int srt_audio_callback(uint8_t *data, int len, uint32_t ts, void *userdata);

#endif
