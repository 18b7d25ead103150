/* The two queues between the player's threads.
 *
 * CPacketQueue carries compressed units (one access unit each) from the
 * receiving thread to a stream's decode thread; CFrameQueue carries decoded
 * frames from a decode thread to the thread that presents them. Each has
 * one mutex and one condition variable and is otherwise lock-free for its
 * users: every method may be called from any thread.
 *
 * Both are bounded and never make the producer wait: the receiving thread
 * must keep reading the network, and a decode thread must keep pace with
 * it. What happens to a full queue is the producer's choice (put fails; a
 * frame push drops the oldest frame). abort() wakes every waiting consumer
 * for good and makes further puts fail, until start().
 */
#ifndef SRTCLIENT_PLAYER_QUEUE_H
#define SRTCLIENT_PLAYER_QUEUE_H

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

/* How long a queued audio frame of rate samples a second plays,
 * microseconds; 0 for an unknown rate. */
inline int64_t audioFrameUs(const AVFrame *f, int rate)
{
    return rate > 0 ? (int64_t)f->nb_samples * 1000000 / rate : 0;
}

class CPacketQueue
{
public:
    /* Holds at most maxPackets units and maxBytes bytes of them. */
    CPacketQueue(int maxPackets, int64_t maxBytes);
    ~CPacketQueue();

    /* Moves pkt's content into the queue (pkt is left blank). False when
     * the queue is full or aborted; pkt then keeps its content. */
    bool put(AVPacket *pkt);
    /* Moves the oldest unit into pkt (which must be blank): 1. With block,
     * waits for one; else 0 when none waits. -1 once aborted. */
    int get(AVPacket *pkt, bool block);
    /* Like get without blocking, but only a unit whose pts is pts: 1 or 0. */
    int getWithPts(AVPacket *pkt, int64_t pts);
    /* Frees every queued unit; returns how many. */
    int flush();
    void abort();
    /* Accepts units again after an abort (the queue stays as it was). */
    void start();
    int count();

private:
    int takeFront(std::unique_lock<std::mutex> &lk, AVPacket *pkt);

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<AVPacket *> m_packets;   /* m_mutex */
    int64_t m_nBytes = 0;               /* m_mutex */
    bool m_bAbort = false;              /* m_mutex */
    const int m_nMaxPackets;
    const int64_t m_nMaxBytes;
};

class CFrameQueue
{
public:
    explicit CFrameQueue(int maxFrames);
    ~CFrameQueue();

    /* Takes frame (the caller's own reference). A full queue is given up
     * to waitUs to make room, then frees its oldest frame; returns the
     * number of frames so dropped (0 or 1), or -1 when aborted (frame
     * freed). */
    int push(AVFrame *frame, int64_t waitUs = 0);
    /* The oldest frame, now the caller's, waiting up to waitUs for one;
     * null on time-out or once aborted. */
    AVFrame *pop(int64_t waitUs);
    /* Frees the oldest frame; false when none is queued. */
    bool dropOldest();
    /* pts of the oldest queued frame; false when none. */
    bool frontPts(int64_t *pts);
    /* Waits waitUs, or less once aborted: a consumer's pacing sleep that a
     * shutdown cuts short. False once aborted. */
    bool pause(int64_t waitUs);
    int flush();
    void abort();
    void start();
    bool aborted();
    int count();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<AVFrame *> m_frames;     /* m_mutex */
    bool m_bAbort = false;              /* m_mutex */
    const int m_nMaxFrames;
};

#endif
