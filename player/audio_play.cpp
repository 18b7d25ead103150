#include "audio_play.h"

CAudioPlay::CAudioPlay() : m_bInited(false), m_nSamplerate(8000), m_nChannels(1)
{
}

CAudioPlay::~CAudioPlay()
{
}

bool CAudioPlay::startPlay(int samplerate, int channels)
{
    m_nSamplerate = samplerate;
    m_nChannels = channels;
    return false;
}

void CAudioPlay::stopPlay()
{
    m_bInited = false;
}

bool CAudioPlay::setVolume(int level)
{
    return false;
}

int CAudioPlay::getVolume()
{
    return 0;
}

bool CAudioPlay::playAudio(const uint8_t *data, int length)
{
    return false;
}

AudioWrite CAudioPlay::write(const uint8_t *data, int length)
{
    // The default taken of -1 means not running; 0 would mean full and invite retries.
    return AudioWrite();
}

void CAudioPlay::giveUp()
{
}
