/* Player core: the audio thread. It feeds the sound output, follows its
 * play head (the clock the pictures keep to) and drops the oldest sound
 * when what waits lags live.
 *
 * Every look at the output is a call to the process's one audio-out
 * thread, which serves every cell of the wall; so the thread writes and
 * reads the play head in one call, and between calls sleeps as long as
 * the output plays on without it (see waitForOutput). */
#include "video_player.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include "sys_log.h"
}

#include "audio_play.h"

namespace {

/* Once the output holds less than this, it is given more: the next frame
 * or, when none waits, a little silence (kSilenceUs). That keeps it from
 * running dry without pushing the sound that follows further back, and is
 * the margin a late wake-up of this thread has. */
const int64_t kAudioLowWaterUs = 30000;
const int64_t kSilenceUs = 10000;
const uint8_t kSilence[8192] = {0};
/* An output has started once it has played this much: a sound server
 * starting a stream may play its first buffer and then take nothing for a
 * second. One whose play head stands still this long has stalled. */
const int64_t kOutputStartedUs = 250000;
const int64_t kOutputStallUs = 500000;
/* The shortest sleep between two looks at the output, and the shortest
 * after it took nothing: a sink that is full while its play head says it
 * holds little (a starting or stalled server) is not asked again at once. */
const int64_t kMinFeedWaitUs = 2000;
const int64_t kFullRetryUs = 10000;
/* Sleep while the play head is unknown, and while there is nothing to
 * follow (before the first frame went out, or without an output) but the
 * next frame, which wakes the thread. */
const int64_t kHeardUnknownWaitUs = 10000;
const int64_t kFrameWaitUs = 20000;
/* An output that takes no sound while its play head stands still this
 * long is given up and opened anew: on a loaded sound server a new stream
 * can take its first buffer and then never ask for more (it stays full,
 * playing nothing, without an error or a state change), and the cell
 * would stay silent for good. Long enough for a busy moment of the
 * server, which plays on by itself. */
const int64_t kOutputDeadUs = 3000000;
/* Sound waits behind the newest received: its smallest lag over the last
 * one to two of these windows is the backlog the catch-up looks at. */
const int64_t kLagWindowUs = 500000;
/* The lasting delay: a source that sends its sound in bursts (a
 * multiplexer gathers several frames into one payload) leaves the queue
 * nearly empty just before each burst, and that moment sets the delay
 * the sound needs. Where the delay came from instead (a start whose
 * backlog was cut before the bursts showed their pace, an output that
 * ran dry on a busy machine and played on later), the queue never empties
 * for seconds: all it holds at its lowest is delay nobody needs, heard
 * and waited out by the pictures for the rest of the stream. Its smallest
 * level over the last one to two of these windows (many bursts) is that
 * excess; all of it above kSlackMarginUs goes, a whole frame at a time,
 * at quiet frames (see takeAudioFrame). */
const int64_t kSlackWindowUs = 3000000;
const int64_t kSlackMarginUs = 15000;
/* A cut not done by then (no quiet frame came) is given up: the excess is
 * measured anew rather than cut into loud sound. */
const int64_t kTrimDeadlineUs = 4000000;
/* A frame is quiet for a cut when its peak is at most twice the quietest
 * of the recent frames, plus this much (about -40 dBFS): a pause in
 * speech, or any frame of a steady tone, where the step of a cut is least
 * heard. */
const int kQuietFloor = 328;

} // namespace

struct CVideoPlayer::AudioFeed {
    static const int kSpans = 64;
    AVFrame *frame = nullptr;        /* being written */
    int offset = 0;                  /* bytes of it written */
    int bytes = 0;                   /* bytes it holds */
    bool played = false;             /* a frame of the stream went out */
    bool refused = false;            /* the last write offered sound and none was taken */
    int frameBytes = 2;              /* one sample of every channel */
    int rate = 48000;                /* samples a second, fixed for the thread's life */
    int64_t bytesPerSec = 0;
    int64_t writtenBytes = 0;        /* sound written to the output so far */
    int64_t heardUs = -1;            /* play head, in written sound; -1 unknown */
    int64_t heardReadUs = 0;         /* when it was last read (monotonic) */
    /* Where each recent frame lies in the written sound: its pts from
     * startUs on, for durUs. Silence has no pts. */
    struct Span {
        int64_t startUs, pts, durUs;
    };
    Span spans[kSpans] = {};
    int spanPos = 0;
    /* Smallest lag of the recent windows. */
    CRecentMin lagMin{kLagWindowUs};
    /* The lasting delay (kSlackWindowUs): the least sound waiting over the
     * recent windows while the output plays live, the peak of the
     * quietest recent frame, and the cut still to be made (0: none) with
     * the time it is given up. */
    CRecentMin slackMin{kSlackWindowUs};
    CRecentMin quietMin{kSlackWindowUs};
    int64_t trimUs = 0;
    int64_t trimUntilUs = 0;
    int64_t trimmedUs = 0;           /* of this cut, done so far */
    int64_t frameUs = 0;             /* duration of the latest frame taken */
    /* An output takes a while to start playing (a second or two for an
     * idle sound server), and one that stalled a while to play again;
     * whatever waits by then was never going to be heard in time. Once it
     * plays, the first window's backlog above kLiveLagTargetUs goes (the
     * bound of kLiveLagMaxUs would leave up to that much as lasting
     * delay), then the bound applies. */
    enum { kOutputWaiting, kOutputJoining, kOutputLive } start = kOutputWaiting;
    int64_t waitFromUs = 0;          /* play head when the wait began */
    int64_t movedAtUs = 0;           /* when the play head last moved on */
    int64_t takenAtUs = 0;           /* when the output last took sound */
    int reopened = 0;                /* times the output was opened anew */
    int64_t diedAtUs = 0;            /* when a running output failed; 0 while none did */

    /* A fresh output: nothing written, nothing heard, not started. */
    void restart(int64_t nowUs)
    {
        writtenBytes = 0;
        heardUs = -1;
        for (Span &sp : spans) {
            sp = {};
        }
        start = kOutputWaiting;
        slackMin.reset(nowUs);
        trimUs = 0;
        waitFromUs = 0;
        movedAtUs = takenAtUs = nowUs;
        diedAtUs = 0;
    }

    /* Duration of sound bytes; 64-bit throughout (a frame's bytes times a
     * million does not fit an int). */
    int64_t usOf(int64_t bytes) const { return bytesPerSec ? bytes * 1000000 / bytesPerSec : 0; }
    int64_t writtenUs() const { return usOf(writtenBytes); }
    /* What the output holds at nowUs, by the play head last read and the
     * time since; -1 when unknown. */
    int64_t heldUs(int64_t nowUs) const
    {
        return heardUs < 0 ? -1 : std::max<int64_t>(0, writtenUs() - heardUs - (nowUs - heardReadUs));
    }
    /* Bytes of kSilenceUs, whole sample frames, at most the zeros there are. */
    int silenceBytes() const
    {
        int64_t n = std::min<int64_t>(bytesPerSec * kSilenceUs / 1000000, sizeof(kSilence));
        return (int)(n - n % frameBytes);
    }
    void addSpan(int64_t pts, int64_t durUs)
    {
        spans[spanPos] = {writtenUs(), pts, durUs};
        spanPos = (spanPos + 1) % kSpans;
    }
    /* The stream position at a point of the written sound, if known. */
    bool ptsAt(int64_t us, int64_t *pts) const
    {
        for (const Span &sp : spans) {
            if (sp.durUs > 0 && us >= sp.startUs && us < sp.startUs + sp.durUs) {
                if (sp.pts == AV_NOPTS_VALUE) {
                    return false;
                }
                *pts = sp.pts + (us - sp.startUs);
                return true;
            }
        }
        return false;
    }
};

void CVideoPlayer::startAudioFrame(AudioFeed &feed)
{
    /* Packed samples live in plane 0; never read past it. */
    int64_t bytes = (int64_t)feed.frame->nb_samples * feed.frameBytes;
    feed.bytes = (int)std::min<int64_t>(bytes, feed.frame->linesize[0]);
    feed.offset = 0;
    feed.frameUs = feed.usOf(feed.bytes);
}

namespace {

/* The largest magnitude of the frame's packed s16 samples. */
int framePeak(const AVFrame *frame, int bytes)
{
    const int16_t *p = (const int16_t *)frame->data[0];
    int peak = 0;
    for (int i = 0; i < bytes / 2; i++) {
        peak = std::max(peak, std::abs((int)p[i]));
    }
    return peak;
}

} // namespace

/* The next frame, waiting up to waitUs for one. While a cut of the lasting
 * delay is due (AudioFeed::trimUs), quiet frames with another behind them
 * go instead of being played: the sound runs on from the next without a
 * gap, only sooner. A frame longer than what is left to cut stays. */
void CVideoPlayer::takeAudioFrame(AudioFeed &feed, int64_t waitUs)
{
    feed.frame = m_audioFrames.pop(waitUs);
    while (feed.frame) {
        startAudioFrame(feed);
        const int peak = framePeak(feed.frame, feed.bytes);
        const int64_t nowUs = monoUs();
        int64_t quietest = peak;
        feed.quietMin.add(peak, nowUs);
        feed.quietMin.get(&quietest);
        if (feed.trimUs <= 0) {
            return;
        }
        if (feed.frameUs > feed.trimUs - feed.trimmedUs || nowUs > feed.trimUntilUs) {
            endTrim(feed, nowUs);
            return;
        }
        if (peak > 2 * quietest + kQuietFloor || m_audioFrames.count() == 0) {
            return;
        }
        feed.trimmedUs += feed.frameUs;
        dropAudioFrame(&feed.frame, feed.frameUs);
        feed.frame = m_audioFrames.pop(0);
    }
}

/* A frame of durUs that goes unheard so that the sound stays live: counted
 * (PlayerStats::audioDroppedLive) and freed. */
void CVideoPlayer::dropAudioFrame(AVFrame **frame, int64_t durUs)
{
    m_nAudioDroppedUs += durUs;
    m_nAudioDroppedLive++;
    av_frame_free(frame);
}

/* A cut of the lasting delay is over (done, or given up): the excess is
 * measured anew from here. */
void CVideoPlayer::endTrim(AudioFeed &feed, int64_t nowUs)
{
    log_print(LOG_INFO, "%s, lasting sound delay cut by %lld ms of %lld ms\r\n", "takeAudioFrame",
              (long long)(feed.trimmedUs / 1000), (long long)(feed.trimUs / 1000));
    feed.trimUs = 0;
    feed.slackMin.reset(nowUs);
}

/* While the output plays live, the least sound waiting over the recent
 * windows above kSlackMarginUs is due to be cut (see kSlackWindowUs). */
void CVideoPlayer::measureLastingDelay(AudioFeed &feed, int64_t lag, int64_t nowUs)
{
    if (feed.start != AudioFeed::kOutputLive) {
        feed.slackMin.reset(nowUs);
        feed.trimUs = 0;
        return;
    }
    if (feed.trimUs > 0) {
        return;
    }
    feed.slackMin.add(lag, nowUs);
    int64_t least;
    if (!feed.slackMin.settled() || !feed.slackMin.get(&least) ||
        least - kSlackMarginUs < feed.frameUs || feed.frameUs <= 0) {
        return;
    }
    feed.trimUs = least - kSlackMarginUs;
    feed.trimmedUs = 0;
    feed.trimUntilUs = nowUs + kTrimDeadlineUs;
    log_print(LOG_INFO, "%s, sound waited at least %lld ms for %lld s: cutting %lld ms\r\n",
              "measureLastingDelay", (long long)(least / 1000), (long long)(kSlackWindowUs / 1000000),
              (long long)(feed.trimUs / 1000));
}

/* One call to the output, never waiting for it (the thread must stay free
 * to follow the play head and to drop sound that lags): the rest of the
 * frame being written, or silence when out of sound and the output nearly
 * ran dry, or nothing when neither is due; the play head comes back. */
void CVideoPlayer::feedOutput(AudioFeed &feed)
{
    const uint8_t *data = nullptr;
    int length = 0;
    if (feed.frame) {
        if (feed.offset == 0) {
            feed.addSpan(feed.frame->pts, feed.usOf(feed.bytes));
            m_nLastAudioPts = feed.frame->pts;
            feed.played = true;
        }
        data = feed.frame->data[0] + feed.offset;
        length = feed.bytes - feed.offset;
    } else if (feed.played && feed.heldUs(monoUs()) < kAudioLowWaterUs) {
        data = kSilence;
        length = feed.silenceBytes();
    } else {
        return;
    }
    const AudioWrite w = m_pAudioPlay->write(data, length);
    if (w.taken < 0) {
        /* The output stopped or failed (the server dropped its stream):
         * meanwhile sound is waited out and the pictures keep their own
         * pace; a new output is tried after a while (reviveDeadOutput). */
        log_print(LOG_WARN, "%s, the sound output stopped or failed\r\n", "feedOutput");
        m_bAudioOutputOk = false;
        m_heardClock.reset();
        feed.diedAtUs = monoUs();
        return;
    }
    if (w.ranDry) {
        m_nAudioUnderruns++;
    }
    feed.refused = length > 0 && w.taken == 0;
    if (!feed.refused) {
        feed.takenAtUs = monoUs();
    }
    if (!feed.frame && w.taken > 0) {
        feed.addSpan(AV_NOPTS_VALUE, feed.usOf(w.taken));
        m_nAudioSilenceBytes += w.taken;
    }
    feed.writtenBytes += w.taken;
    if (feed.frame) {
        feed.offset += w.taken;
        if (feed.offset >= feed.bytes) {
            m_nAudioFrames++;
            av_frame_free(&feed.frame);
        }
    }
    updateHeardClock(feed, w.heardUs, monoUs());
    m_nAudioHeldUs = feed.heldUs(monoUs());
    reviveDeadOutput(feed, monoUs());
}

/* An output that has taken nothing and played nothing for kOutputDeadUs
 * (see there) is closed and a new one opened in its place, at the level
 * set meanwhile; the frame being written goes on in the new one, and the
 * pictures keep their own pace until it plays live. */
void CVideoPlayer::reviveDeadOutput(AudioFeed &feed, int64_t nowUs)
{
    /* Each new output is given longer than the one before (up to ten
     * times as long), so one that dies again at once is not remade over
     * and over on a server that is in trouble. */
    const int64_t deadUs = kOutputDeadUs * std::min(feed.reopened + 1, 10);
    if (feed.diedAtUs > 0) {
        if (nowUs - feed.diedAtUs < deadUs) {
            return;
        }
        log_print(LOG_WARN, "%s, the sound output failed %lld ms ago: opening a new one (%d)\r\n",
                  "reviveDeadOutput", (long long)((nowUs - feed.diedAtUs) / 1000), ++feed.reopened);
    } else if (!feed.refused || nowUs - feed.takenAtUs < deadUs ||
               nowUs - feed.movedAtUs < deadUs) {
        return;
    } else {
        log_print(LOG_WARN, "%s, the sound output took nothing for %lld ms: opening a new one (%d)\r\n",
                  "reviveDeadOutput", (long long)((nowUs - feed.takenAtUs) / 1000), ++feed.reopened);
    }
    {
        /* No level goes to the output being replaced (setVolume only keeps
         * it meanwhile); startOutput puts the newest on the new one. */
        std::lock_guard<std::mutex> lk(m_volumeMutex);
        m_bAudioOutputOk = false;
    }
    m_heardClock.reset();
    m_nAudioReopened++;
    m_pAudioPlay->stopPlay();
    startOutput(m_pAudioPlay->samplerate(), m_pAudioPlay->channels());
    feed.restart(monoUs());
    if (!m_bAudioOutputOk) {
        feed.diedAtUs = monoUs();   /* no output could be opened: later again */
    }
}

/* Sleeps while the output plays on without this thread, or until the end.
 * Out of sound, until it holds only kAudioLowWaterUs or a frame comes.
 * With sound waiting for room, a quarter of what it holds: about what the
 * server asks for at a time, so the output stays nearly full and its whole
 * buffer rides out a late burst of the source, as with the 4 ms looks
 * before, at a fifth of the calls. Before anything went out, the first
 * frame is waited for. */
void CVideoPlayer::waitForOutput(AudioFeed &feed)
{
    int64_t waitUs = kFrameWaitUs;
    const int64_t held = feed.heldUs(monoUs());
    if (feed.played && held < 0) {
        waitUs = kHeardUnknownWaitUs;
    } else if (feed.played && feed.frame) {
        waitUs = std::max(held / 4, kFullRetryUs);
    } else if (feed.played) {
        waitUs = std::max(held - kAudioLowWaterUs, feed.refused ? kFullRetryUs : kMinFeedWaitUs);
    }
    if (feed.frame) {
        m_audioFrames.pause(waitUs);
    } else {
        takeAudioFrame(feed, waitUs);
    }
}

/* No output: each frame lasts its duration from the moment it is taken,
 * so the sound is consumed at its pace. It is no clock for the pictures:
 * nothing is heard, and the sound comes later than the pictures (a
 * multiplexer sends it in bursts), so they keep the pace of arrival. */
void CVideoPlayer::waitOutFrame(AudioFeed &feed)
{
    if (!feed.frame) {
        return;
    }
    int64_t dur = audioFrameUs(feed.frame, feed.rate);
    int64_t start = monoUs();
    m_nLastAudioPts = feed.frame->pts;
    feed.played = true;
    while (!m_audioFrames.aborted()) {
        int64_t into = monoUs() - start;
        if (into >= dur) {
            break;
        }
        m_audioFrames.pause(dur - into);
    }
    m_nAudioFrames++;
    av_frame_free(&feed.frame);
}

/* Whether the output plays (see AudioFeed::start), from its play head
 * before this reading and now. */
void CVideoPlayer::followOutputStart(AudioFeed &feed, int64_t before, int64_t nowUs)
{
    if (feed.heardUs != before) {
        feed.movedAtUs = nowUs;
    } else if (feed.start == AudioFeed::kOutputLive && nowUs - feed.movedAtUs > kOutputStallUs) {
        feed.start = AudioFeed::kOutputWaiting;
        feed.waitFromUs = feed.heardUs;
    }
    if (feed.start == AudioFeed::kOutputWaiting &&
        feed.heardUs >= feed.waitFromUs + kOutputStartedUs) {
        feed.start = AudioFeed::kOutputJoining;
        feed.lagMin.reset(nowUs);
    }
}

/* The play head, read with each write, becomes the clock: the position
 * of the sample being heard, the output's latency included. Between two
 * readings the video thread runs it on by the time passed. */
void CVideoPlayer::updateHeardClock(AudioFeed &feed, int64_t heard, int64_t nowUs)
{
    feed.heardReadUs = nowUs;
    if (heard < 0) {
        feed.heardUs = -1;
        return;
    }
    /* Never ahead of what was written (a stalled server's estimate). */
    const int64_t before = feed.heardUs;
    feed.heardUs = std::min(heard, feed.writtenUs());
    followOutputStart(feed, before, nowUs);
    /* Only an output that plays live is a clock for the pictures. One that
     * is starting (an idle sound server plays the first buffer, then takes
     * nothing for a while) or joining reports a play head that lags what
     * was received by the backlog the catch-up is about to drop: pictures
     * held for it waited for sound that was then never heard, and each
     * cell of a wall started on an idle server showed its first picture
     * up to 0.7 s after its key frame. Sound known to lag live far (after
     * a stall) is no clock either. Meanwhile the pictures keep the pace
     * they had: the last live clock run on (play_clock.h), else that of
     * their arrival. */
    int64_t pts;
    if (feed.start == AudioFeed::kOutputLive && m_nAudioLagUs <= 2 * kLiveLagMaxUs &&
        feed.ptsAt(feed.heardUs, &pts)) {
        m_heardClock.set(pts, nowUs);
    }
}

/* Sound waits in the queue behind the newest received. When even its
 * smallest lag over the last second exceeds kLiveLagMaxUs (an output that
 * stalled), or once after the output started playing kLiveLagTargetUs,
 * the oldest queued frames go until it is back near kLiveLagTargetUs.
 * Bursts of arrival do not count: they come and go within the second. */
void CVideoPlayer::keepAudioLive(AudioFeed &feed, int64_t nowUs)
{
    int64_t live = m_nAudioLiveEnd;
    if (live == AV_NOPTS_VALUE) {
        return;
    }
    int64_t next;
    if (feed.frame && feed.frame->pts != AV_NOPTS_VALUE) {
        next = feed.frame->pts + feed.usOf(feed.offset);
    } else if (!m_audioFrames.frontPts(&next) || next == AV_NOPTS_VALUE) {
        next = live;
    }
    /* Only what waits here counts: the output holds no more than its small
     * buffer, and its play head is an estimate that a loaded sound server
     * updates late. A stalled or late output stops taking sound, so the
     * queue grows. */
    int64_t lag = std::max<int64_t>(0, live - next);
    m_nAudioLagUs = lag;
    measureLastingDelay(feed, lag, nowUs);
    feed.lagMin.add(lag, nowUs);
    int64_t standing;
    if (!feed.lagMin.settled() || !feed.lagMin.get(&standing)) {
        return;
    }
    const bool joining = feed.start == AudioFeed::kOutputJoining;
    if (joining) {
        feed.start = AudioFeed::kOutputLive;
    }
    if (standing <= (joining ? kLiveLagTargetUs : kLiveLagMaxUs)) {
        return;
    }
    int64_t excess = standing - kLiveLagTargetUs;
    int frames = 0;
    while (excess > 0) {
        AVFrame *old = m_audioFrames.pop(0);
        if (!old) {
            break;
        }
        const int64_t dur = audioFrameUs(old, feed.rate);
        excess -= dur;
        frames++;
        dropAudioFrame(&old, dur);
    }
    if (frames > 0) {
        log_print(LOG_INFO, "%s, sound lagged live by %lld ms: %d frames dropped\r\n",
                  "keepAudioLive", (long long)(standing / 1000), frames);
    }
    feed.lagMin.reset(nowUs);
    feed.slackMin.reset(nowUs);
}

void CVideoPlayer::audioPlayThread()
{
    AudioFeed feed;
    feed.rate = m_nSamplerate > 0 ? m_nSamplerate.load() : 48000;
    feed.frameBytes = (m_nChannels > 0 ? m_nChannels.load() : 1) * 2;
    feed.bytesPerSec = (int64_t)feed.rate * feed.frameBytes;
    while (!m_audioFrames.aborted()) {
        if (!m_pAudioPlay || !m_bAudioOutputOk) {
            m_nAudioHeldUs = -1;
            if (m_pAudioPlay && feed.diedAtUs > 0) {
                reviveDeadOutput(feed, monoUs());
            }
            if (!feed.frame) {
                takeAudioFrame(feed, kFrameWaitUs);
            }
            keepAudioLive(feed, monoUs());
            waitOutFrame(feed);
            continue;
        }
        feedOutput(feed);
        keepAudioLive(feed, monoUs());
        waitForOutput(feed);
    }
    av_frame_free(&feed.frame);
}
