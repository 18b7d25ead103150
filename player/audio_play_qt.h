/* CQAudioPlay: CAudioPlay over a Qt Multimedia QAudioSink in push mode on
 * the default output device.
 *
 * A QAudioSink needs a thread with a running Qt event loop (its timers and
 * state changes live there) and must be created, started, stopped and
 * deleted on that one thread. All sinks therefore live on one process-wide
 * audio thread; startPlay and write hand their work to it and wait. That
 * thread never waits for anything but the sound server, so calling in from
 * a thread that holds other locks cannot deadlock. Every other use of a
 * sink (room, state, volume) runs there too: Qt tears a sink's stream down
 * on that thread when the sound server goes away.
 *
 * A sound server that stalls holds that thread up (a stream being set up
 * or stopped waits for its answer), and with it every output's write. The
 * interface thread must not wait with them: setVolume and getVolume keep
 * the level here and take no lock a writer holds, and stopPlay hands the
 * sink's stop and delete off; neither waits for the audio thread. Nor
 * need the player's end wait for it: giveUp lets a waiting startPlay or
 * write go, and the end of the program waits for the thread only so long
 * (endOutputThread).
 *
 * write offers at most bytesFree() bytes (whole sample frames) and reads
 * the play head in the same call to the audio thread, so a writer that
 * waits for room costs one call per look; it never overfills the server
 * (which would drop the excess). playAudio repeats it, sleeping ~4 ms
 * while the sink is full.
 *
 * Sound of more channels than the device plays (or more than two: most
 * desktops mix everything as stereo) is mixed down with libswresample
 * before it goes out, the channels taken in their standard order for the
 * count; the sink's buffer holds whole sample frames.
 */
#ifndef SRTCLIENT_AUDIO_PLAY_QT_H
#define SRTCLIENT_AUDIO_PLAY_QT_H

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <QObject>

#include "audio_play.h"

class QAudioSink;
class QIODevice;
struct SwrContext;

class CQAudioPlay : public QObject, public CAudioPlay
{
    Q_OBJECT

public:
    explicit CQAudioPlay(QObject *parent = nullptr);
    /* stopPlay, then the bases. Any thread except the audio thread's own. */
    ~CQAudioPlay() override;

    /* Creates and starts the sink on the audio thread, at the level set
     * last, and waits for it. false (logged) when the format is not
     * supported, there is no output device or the push device cannot be
     * started; the object then discards all data. */
    bool startPlay(int samplerate, int channels) override;
    /* Under m_mutex: hands the sink to the audio thread, which stops it and
     * deletes it later; returns without waiting for that. */
    void stopPlay() override;
    /* Any thread, without waiting: keeps level (clamped to 0..255) and has
     * the audio thread put level / 255 on the sink; a sink started later
     * starts at it. true when an output runs. */
    bool setVolume(int level) override;
    /* Any thread, without waiting: the level kept (full when none was
     * set), 0 while no output runs. */
    int getVolume() override;
    /* write until all is taken; m_mutex is free between the writes, so a
     * stopPlay ends it. See CAudioPlay::playAudio. */
    bool playAudio(const uint8_t *data, int length) override;
    /* Under m_mutex; see CAudioPlay. One call to the audio thread. */
    AudioWrite write(const uint8_t *data, int length) override;
    /* See CAudioPlay. A write being run is still waited for (it waits for
     * no server); a start being run is left to the audio thread, which
     * stops and deletes its sink when it is done. */
    void giveUp() override;

    /* The application's thread, at its end: ends the process's audio
     * thread, at most timeoutMs; true when it has ended (or never ran).
     * false: the thread is held up (in a call waiting for the sound server)
     * and left running with what it uses, which the process must not
     * destroy: it should end without static destruction (_exit). Runs by
     * itself, with a bound of its own, when the application object goes. */
    static bool endOutputThread(int timeoutMs);

    /* The level and sink as the audio thread's calls see them; shared with
     * calls still queued when the object goes. */
    struct Shared;

private:
    int mixDown(const uint8_t *data, int frames);

    const std::shared_ptr<Shared> m_pShared;
    /* An output runs: set by startPlay, cleared by stopPlay (m_mutex held);
     * read by any thread. */
    std::atomic<bool> m_bOpen;

    QAudioSink *m_pSink;    /* created/deleted on the audio thread; m_mutex */
    QIODevice *m_pBuffer;   /* push device, owned by m_pSink; m_mutex */
    /* Mixing m_nChannels down to m_nOutChannels, null when they are equal;
     * m_mutex. */
    SwrContext *m_pDownmix;
    int m_nOutChannels;
    std::vector<uint8_t> m_mixed;   /* the mixed samples of one write; m_mutex */
    /* Sound went into the sink since it started or last ran dry; set on
     * the audio thread while the caller holds m_mutex. */
    bool m_bFed;
    /* A standard mutex rather than a QMutex: Qt's lock is built without the
     * thread checker, which then cannot see what this one orders. */
    std::mutex m_mutex;
};

#endif
