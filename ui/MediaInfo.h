/* A read-only view of the codecs and formats of the stream a cell plays. */
#ifndef SRTCLIENT_UI_MEDIAINFO_H
#define SRTCLIENT_UI_MEDIAINFO_H

#include <vector>

#include "DialogTitle.h"
#include "srt_cln.h"

namespace Ui {
class MediaInfo;
}

class MediaInfo : public DialogTitleBar
{
    Q_OBJECT

public:
    explicit MediaInfo(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~MediaInfo() override;

    /* Shows the address with every passphrase value masked. */
    void setUrl(const QString &url);
    /* codec is a VIDEO_CODEC_* id; a size or rate that is not known yet
     * (not positive, or a rate of 1) leaves its field as it was. */
    void setVideoInfo(int codec, int width, int height, int frameRate);
    /* codec is an AUDIO_CODEC_* id; unknown rate or channels leave their
     * fields as they were. */
    void setAudioInfo(int codec, int sampleRate, int channels);
    /* Shown in place of the audio codec when the stream's audio cannot play. */
    void setAudioNotice(const QString &notice);
    /* Every stream of the multiplex, one line each, the played ones marked. */
    void setTracks(const std::vector<SrtTrack> &tracks);

    /* The name shown for a VIDEO_CODEC_* id, "Unknow" (translated) for others. */
    static QString videoCodecName(int codec);
    /* The address with the password of its user information and the value
     * of every "passphrase=" replaced by "***" (the SRT client log's rule). */
    static QString maskSecrets(const QString &url);

public slots:
    void slotClose();

private:
    Ui::MediaInfo *ui;

    void connSignalSlot();
};

#endif
