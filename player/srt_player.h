/* CSrtPlayer: the player fed by one SRT connection.
 *
 * Owns a CSrtClient, registers its callbacks, opens the decoders when the
 * client reports a stream and passes every client event on through notify.
 * The client's receive thread runs the callbacks (with the client's mutex
 * held); the UI thread calls the rest and destroys the player. A callback
 * never calls close or stop of its own player.
 */
#ifndef SRTCLIENT_SRT_PLAYER_H
#define SRTCLIENT_SRT_PLAYER_H

#include "srt_cln.h"
#include "video_player.h"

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
    bool onRecord() override;
    unsigned int getVideoClock() override;
    unsigned int getAudioClock() override;
    int64_t getElapse() override;
    int64_t getDuration() override;
    /* The client's codec ids, read at the moment of the call. */
    int getVideoCodec() override;
    int getAudioCodec() override;

    /* Receive thread, client mutex held. */
    void onNotify(int code);
    void onVideo(uint8_t *data, int len, uint32_t ts);
    void onAudio(uint8_t *data, int len, uint32_t ts);

private:
    CSrtClient m_srtClient;
};

/* Client callbacks; userdata is the player. Each returns 0. */
int srt_notify_callback(int code, void *userdata);
int srt_video_callback(uint8_t *data, int len, uint32_t ts, void *userdata);
int srt_audio_callback(uint8_t *data, int len, uint32_t ts, void *userdata);

#endif
