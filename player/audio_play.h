/* CAudioPlay: the sound output of one player.
 *
 * The player calls startPlay and write from its audio thread (which also
 * stops and starts an output that died), setVolume/getVolume from the UI
 * thread, which they must never keep waiting for the output or its sound
 * server, and stopPlay / delete from the thread that ends the player after
 * the audio thread has ended (giveUp first, from that thread, lets the
 * audio thread go when it waits for the output). playAudio is the waiting
 * form of write for a caller with nothing else to do.
 */
#ifndef SRTCLIENT_AUDIO_PLAY_H
#define SRTCLIENT_AUDIO_PLAY_H

#include <stdint.h>

/* What one write found. */
struct AudioWrite {
    /* Bytes taken (0 while full); -1 when the output does not run (never
     * started, failed, stopped): the other fields then say nothing. */
    int taken = -1;
    /* The play head: microseconds of the written sound that have been
     * heard (the output's latency counted), -1 when unknown. */
    int64_t heardUs = -1;
    /* The output had run out of sound since the write before (it played
     * silence of its own meanwhile). */
    bool ranDry = false;
};

class CAudioPlay
{
public:
    CAudioPlay();
    virtual ~CAudioPlay();

    /* Opens the output for interleaved s16 at samplerate / channels.
     * Base: stores both values; false. */
    virtual bool startPlay(int samplerate, int channels);
    /* Closes the output; m_bInited = false. */
    virtual void stopPlay();
    /* Volume level 0..255 (clamped), linear. true when an output exists.
     * Base: false. */
    virtual bool setVolume(int level);
    /* Current level 0..255, 0 without an output. */
    virtual int getVolume();
    /* Plays length bytes of interleaved s16 and returns once the output has
     * taken them, which paces the caller at the sound's own speed.
     * Returns true when the bytes went to a running output; false when they
     * were discarded (not started, start failed, output stopped or failed):
     * the caller must then pace itself by the duration of the data.
     * Base: false. */
    virtual bool playAudio(const uint8_t *data, int length);
    /* One exchange with the output, without waiting: takes as much of
     * length bytes as fits now, in whole sample frames (length 0 only
     * looks), and reads the play head after it. See AudioWrite.
     * Base: taken -1. */
    virtual AudioWrite write(const uint8_t *data, int length);
    /* Any thread, without waiting: a startPlay or write waiting for the
     * output returns at once, failed, and so does every later one; for
     * whoever ends the player, before it waits for the thread that feeds
     * the output. Base: nothing. */
    virtual void giveUp();

    bool isInited() const { return m_bInited; }
    int samplerate() const { return m_nSamplerate; }
    int channels() const { return m_nChannels; }

protected:
    bool m_bInited;       /* after a successful startPlay, until stopPlay */
    int m_nSamplerate;
    int m_nChannels;
};

#endif
