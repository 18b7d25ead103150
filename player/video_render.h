/* CVideoRender: draws decoded pictures into a cell's native window.
 *
 * The base class only records what it is given; a concrete renderer
 * (CSDLVideoRender) does the drawing. One renderer belongs to one thread,
 * the video thread of its player: every member function is called there.
 */
#ifndef SRTCLIENT_VIDEO_RENDER_H
#define SRTCLIENT_VIDEO_RENDER_H

#include <stdint.h>

#include <QSize>

extern "C" {
#include <libavutil/frame.h>
}

#include "media_codec.h"

/* Destination rectangle of a picture of vw x vh in an output of ow x oh.
 * mode 0 keeps the picture's aspect ratio (centred, bars left over), any
 * other mode fills the output. Zero-sized input gives the whole output.
 * Pure function; any thread. */
#ifdef __cplusplus
extern "C" {
#endif
typedef struct {
    int x;
    int y;
    int w;
    int h;
} VideoRect;

VideoRect video_render_dest_rect(int vw, int vh, int ow, int oh, int mode);
/* The same for pixels of sar_num:sar_den (width:height) instead of square
 * ones: the picture keeps the shape it is meant to be seen with. An
 * unknown ratio (either part 0 or less) counts as square. */
VideoRect video_render_dest_rect_sar(int vw, int vh, int sar_num, int sar_den, int ow, int oh,
                                     int mode);
/* Threads the renderer's per-picture work (colour conversion,
 * deinterlacing) may use for a picture of width x height: one up to 1080p,
 * which takes a few milliseconds on one, and one per 1080p's worth of
 * pixels above (at most 4), so a 4K picture does not hold its video thread
 * for most of a frame interval. Pure function; any thread. */
int video_picture_threads(int width, int height);
#ifdef __cplusplus
}
#endif

class CVideoRender
{
public:
    CVideoRender();
    /* Calls unInit. */
    virtual ~CVideoRender();

    /* Stores window handle, picture size and pixel format id; true.
     * Does not set m_bInited. */
    virtual bool init(uint64_t hWnd, int width, int height, int format);
    /* m_bInited = false. */
    virtual void unInit();
    /* Draws one picture (AV_PIX_FMT_YUV420P or YUVJ420P) with its own
     * colour matrix and range, pixel shape and field order; true when
     * handled, false when nothing can be drawn. Base: false. */
    virtual bool render(AVFrame *frame, int mode);
    /* The native window changed size; base: nothing. */
    virtual void setWindowSize(QSize size);
    /* Title of the wrapped window; base: nothing. */
    virtual void setWindowTitle(const char *title);

    bool isInited() const { return m_bInited; }

protected:
    bool m_bInited;          /* SDL objects exist and drawing is possible */
    uint64_t m_nWindowId;    /* native window handle to draw into */
    int m_nVideoWidth;       /* picture size the texture was made for */
    int m_nVideoHeight;
    int m_nVideoFormat;      /* VIDEO_FMT_* id; stored and passed on only */
};

#endif
