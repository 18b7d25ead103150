/* Helpers for the decoder tests: elementary streams cut into the units the
 * SRT client delivers, picture sampling and log capture. */
#ifndef SRTCLIENT_DECODE_TEST_UTIL_H
#define SRTCLIENT_DECODE_TEST_UTIL_H

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

struct Unit {
    std::vector<uint8_t> data;
    int64_t pts;  /* microseconds, one step of 40 ms per picture or audio frame */
};

/* The whole file from the generated media folder; empty when missing. */
std::vector<uint8_t> readMedia(const std::string &name);

/* NAL units with their start codes, as the client delivers them (no access
 * unit delimiters or SEI); units of one picture share a pts. */
std::vector<Unit> splitAnnexB(const std::vector<uint8_t> &es, bool hevc);
/* MPEG-4 Part 2: one unit per picture, headers kept with the picture after them. */
std::vector<Unit> splitM4v(const std::vector<uint8_t> &es);
/* ADTS frames, cut by the frame length in each header. */
std::vector<Unit> splitAdts(const std::vector<uint8_t> &es);
/* Fixed-size chunks of a headerless stream (G.711, G.726). */
std::vector<Unit> splitFixed(const std::vector<uint8_t> &es, size_t chunk);
/* Concatenates every n consecutive units into one, as a PES payload carries
 * several audio frames. */
std::vector<Unit> groupUnits(const std::vector<Unit> &units, size_t n);

/* Decodes one unit from a heap copy of exactly its size that is scribbled
 * over and freed right after the call, as the client's buffers are only
 * valid during the call: a decoder that reads past the end or keeps the
 * pointer shows up under the sanitizers or in the pictures. */
template <class Decoder> bool decodeExact(Decoder &dec, const Unit &u)
{
    uint8_t *copy = new uint8_t[u.data.size()];
    std::copy(u.data.begin(), u.data.end(), copy);
    bool ok = dec.decode(copy, (int)u.data.size(), u.pts);
    std::fill(copy, copy + u.data.size(), 0xA5);
    delete[] copy;
    return ok;
}

struct Yuv {
    int y, u, v;
};
/* The colour of one pixel of a planar 4:2:0 frame. */
Yuv sampleYuv(const AVFrame *frame, int x, int y);

/* Sum over the visible bytes of every plane, to tell later whether a kept
 * frame still holds what it held when it was delivered. */
uint64_t frameChecksum(const AVFrame *frame);

/* Sends everything logged at any level to a private file until stop(). */
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    /* Closes the log and returns what was written. */
    std::string stop();

private:
    std::string m_sDir;
    std::string m_sText;
    bool m_bOpen;
};

#endif
