/* Recording control of the player: AVI files written from the compressed
 * units on the delivering thread. */
#include "video_player.h"
#include "srt_player.h"

bool CVideoPlayer::record(QString filepath)
{
    return false;
}

void CVideoPlayer::stopRecord()
{
}

void CVideoPlayer::recordVideo(uint8_t *data, int len)
{
}

void CVideoPlayer::recordVideoEx(uint8_t *data, int len)
{
}

void CVideoPlayer::recordAudio(uint8_t *data, int len)
{
}

bool CVideoPlayer::recordSwitchCheck()
{
    return false;
}

void CVideoPlayer::recordFileSwitch()
{
}

bool CSrtPlayer::onRecord()
{
    return false;
}
