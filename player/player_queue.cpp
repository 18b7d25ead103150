/*
 * Passes compressed units and decoded frames between threads through two bounded queues that own
 * what they hold. A unit's content is moved into a packet the queue allocates and later moved out
 * into the caller's, while frames change hands as bare pointers, so the holder must free them. An
 * abort leaves the contents queued but unreachable to get and pop; start makes them available
 * again unless flush ran in between.
 */
#include "player_queue.h"

#include <chrono>

CPacketQueue::CPacketQueue(int maxPackets, int64_t maxBytes)
    : m_nMaxPackets(maxPackets), m_nMaxBytes(maxBytes)
{
}

CPacketQueue::~CPacketQueue()
{
    // Frees what is left but wakes nobody, so no thread may still be waiting here.
    flush();
}

bool CPacketQueue::put(AVPacket *pkt)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // Reaching a limit exactly is allowed: with 900 of 1000 bytes held, a unit of 100 fits and one
    // of 101 is refused. A unit larger than the byte limit is refused even by an empty queue.
    if (m_bAbort || (int)m_packets.size() >= m_nMaxPackets || m_nBytes + pkt->size > m_nMaxBytes) {
        return false;
    }
    AVPacket *queued = av_packet_alloc();
    if (!queued) {
        return false;
    }
    av_packet_move_ref(queued, pkt);
    // The size is read from queued because the move has just blanked pkt.
    m_nBytes += queued->size;
    m_packets.push_back(queued);
    m_cond.notify_one();
    return true;
}

int CPacketQueue::get(AVPacket *pkt, bool block)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    if (block) {
        m_cond.wait(lk, [&] { return m_bAbort || !m_packets.empty(); });
    }
    return takeFront(lk, pkt);
}

int CPacketQueue::getWithPts(AVPacket *pkt, int64_t pts)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    // Only the front is compared; a matching unit further back is not looked for.
    if (m_packets.empty() || m_packets.front()->pts != pts) {
        return 0;
    }
    return takeFront(lk, pkt);
}

// Expects lk held and releases it on success, once the unit is out of the deque and no other
// thread can reach it.
int CPacketQueue::takeFront(std::unique_lock<std::mutex> &lk, AVPacket *pkt)
{
    if (m_bAbort) {
        return -1;
    }
    if (m_packets.empty()) {
        return 0;
    }
    AVPacket *queued = m_packets.front();
    m_packets.pop_front();
    m_nBytes -= queued->size;
    lk.unlock();
    av_packet_move_ref(pkt, queued);
    av_packet_free(&queued);
    return 1;
}

int CPacketQueue::flush()
{
    std::deque<AVPacket *> gone;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // The swap keeps the lock short; the freeing happens after it.
        gone.swap(m_packets);
        m_nBytes = 0;
    }
    for (AVPacket *p : gone) {
        av_packet_free(&p);
    }
    return (int)gone.size();
}

void CPacketQueue::abort()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_bAbort = true;
    m_cond.notify_all();
}

void CPacketQueue::start()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_bAbort = false;
}

int CPacketQueue::count()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return (int)m_packets.size();
}

CFrameQueue::CFrameQueue(int maxFrames) : m_nMaxFrames(maxFrames)
{
}

CFrameQueue::~CFrameQueue()
{
    flush();
}

int CFrameQueue::push(AVFrame *frame, int64_t waitUs)
{
    AVFrame *dropped = nullptr;
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        if (waitUs > 0) {
            m_cond.wait_for(lk, std::chrono::microseconds(waitUs),
                            [&] { return m_bAbort || (int)m_frames.size() < m_nMaxFrames; });
        }
        if (m_bAbort) {
            dropped = frame;
            frame = nullptr;
        } else {
            // Still full here means the wait timed out or none was asked for.
            if ((int)m_frames.size() >= m_nMaxFrames) {
                dropped = m_frames.front();
                m_frames.pop_front();
            }
            m_frames.push_back(frame);
            // Producers, consumers and pause share this condition variable, so waking just one
            // could pick a thread that cannot use the frame.
            m_cond.notify_all();
        }
    }
    // A null frame marks the aborted case, where dropped holds the caller's frame.
    const int result = frame ? (dropped ? 1 : 0) : -1;
    av_frame_free(&dropped);
    return result;
}

AVFrame *CFrameQueue::pop(int64_t waitUs)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    if (waitUs > 0) {
        m_cond.wait_for(lk, std::chrono::microseconds(waitUs),
                        [&] { return m_bAbort || !m_frames.empty(); });
    }
    if (m_bAbort || m_frames.empty()) {
        return nullptr;
    }
    AVFrame *f = m_frames.front();
    m_frames.pop_front();
    m_cond.notify_all();   /* a producer may wait for room */
    return f;
}

bool CFrameQueue::dropOldest()
{
    AVFrame *f = nullptr;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_frames.empty()) {
            return false;
        }
        f = m_frames.front();
        m_frames.pop_front();
    }
    av_frame_free(&f);
    return true;
}

bool CFrameQueue::frontPts(int64_t *pts)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_frames.empty()) {
        return false;
    }
    *pts = m_frames.front()->pts;
    return true;
}

bool CFrameQueue::pause(int64_t waitUs)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    if (waitUs > 0) {
        // A push or pop also wakes this wait, but the predicate sends it back to sleep for the
        // remaining time.
        m_cond.wait_for(lk, std::chrono::microseconds(waitUs), [&] { return m_bAbort; });
    }
    return !m_bAbort;
}

int CFrameQueue::flush()
{
    std::deque<AVFrame *> gone;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        gone.swap(m_frames);
    }
    for (AVFrame *f : gone) {
        av_frame_free(&f);
    }
    return (int)gone.size();
}

void CFrameQueue::abort()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_bAbort = true;
    m_cond.notify_all();
}

void CFrameQueue::start()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_bAbort = false;
}

bool CFrameQueue::aborted()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_bAbort;
}

int CFrameQueue::count()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return (int)m_frames.size();
}
