/* CVideoDeinterlacer: interlaced pictures made progressive for display,
 * by the yadif method ("yet another deinterlacing filter"): the field shown
 * first is kept, and each line of the other field is taken from the same
 * line of the neighbouring pictures where nothing moves and interpolated
 * along the best-matching edge direction of the kept field where something
 * does, the temporal estimate bounding the spatial one.
 *
 * Nothing runs for progressive streams: deinterlacing starts at the first
 * picture flagged interlaced and changes only flagged pictures. A line needs
 * the next picture to be finished, so while it runs the picture shown is
 * one behind the one given (the very first is shown as it is).
 *
 * Planar 8-bit YUV (YUV420P, YUVJ420P). One thread only (the renderer's).
 */
#ifndef SRTCLIENT_VIDEO_DEINTERLACE_H
#define SRTCLIENT_VIDEO_DEINTERLACE_H

#include <stdint.h>

extern "C" {
#include <libavutil/frame.h>
}

class CVideoDeinterlacer
{
public:
    CVideoDeinterlacer();
    ~CVideoDeinterlacer();
    CVideoDeinterlacer(const CVideoDeinterlacer &) = delete;
    CVideoDeinterlacer &operator=(const CVideoDeinterlacer &) = delete;

    /* The picture to show for frame: frame itself, or a picture owned by
     * this object and valid until the next call or reset. The same frame
     * given again (a picture shown again) gives the same answer without
     * being deinterlaced again. */
    const AVFrame *process(const AVFrame *frame);
    /* Forgets the pictures held; the next interlaced picture starts anew. */
    void reset();
    /* Whether deinterlacing runs (an interlaced picture has been seen). */
    bool active() const { return m_bActive; }

private:
    /* m_pOut = m_pCur with its missing field made from m_pPrev, m_pCur and
     * next. */
    bool deinterlace(const AVFrame *next);

    bool m_bActive;
    AVFrame *m_pPrev;          /* references to the last two pictures given */
    AVFrame *m_pCur;
    AVFrame *m_pOut;           /* the latest picture made */
    /* The picture last given, to tell a repeat from a new one. */
    const AVFrame *m_pLastIn;
    const uint8_t *m_pLastData;
    int64_t m_nLastPts;
    const AVFrame *m_pLastAnswer;
};

/* Whether frame carries two fields of different times. */
bool video_frame_is_interlaced(const AVFrame *frame);

#endif
