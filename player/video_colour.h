/* Colour of decoded pictures: which YUV to RGB matrix and range a picture
 * was made with, and a converter that turns it into packed 32-bit RGB with
 * exactly those coefficients (libswscale), scaling on the way when asked.
 *
 * A picture that says nothing about its colour is taken as encoders make
 * such pictures by convention: BT.601 up to standard definition (576 lines),
 * BT.709 above.
 *
 * video_colour_of is pure (any thread). A CVideoRgbConverter belongs to one
 * thread (the renderer's); for pictures above 1080p its scaler runs slices
 * of each conversion on threads of its own (video_picture_threads), and
 * convert returns once all are done.
 */
#ifndef SRTCLIENT_VIDEO_COLOUR_H
#define SRTCLIENT_VIDEO_COLOUR_H

#include <stdint.h>

extern "C" {
#include <libavutil/frame.h>
}

struct SwsContext;

typedef struct {
    int matrix;      /* SWS_CS_ITU601, SWS_CS_ITU709, SWS_CS_BT2020, ... */
    int fullRange;   /* 1: 0..255 (JPEG), 0: 16..235 (studio) */
} VideoColour;

/* The matrix and range frame's pixels are coded in. */
VideoColour video_colour_of(const AVFrame *frame);

/* Whether c is what SDL applies to YUV textures by default (BT.601, studio
 * range), so a picture of that colour may be handed to SDL as YUV. */
bool video_colour_is_sdl_default(VideoColour c);

/* Sets the coefficients of a scaler that converts from a picture of colour
 * src: to RGB (full range) when dstRgb, else to studio-range YUV of the same
 * matrix. false when the scaler refuses them. */
bool video_colour_apply(SwsContext *sws, VideoColour src, bool dstRgb);

class CVideoRgbConverter
{
public:
    CVideoRgbConverter();
    ~CVideoRgbConverter();
    CVideoRgbConverter(const CVideoRgbConverter &) = delete;
    CVideoRgbConverter &operator=(const CVideoRgbConverter &) = delete;

    /* Converts the whole of frame (planar YUV) to w x h pixels of packed
     * B, G, R, A bytes (SDL's ARGB8888 on this machine's byte order) at dst,
     * pitch bytes per row. false when the scaler cannot be made. */
    bool convert(const AVFrame *frame, uint8_t *dst, int pitch, int w, int h);

private:
    SwsContext *m_pSws;
    VideoColour m_colour;   /* what m_pSws was set up for */
    int m_shape[5];         /* and its source size, format and output size */
};

#endif
