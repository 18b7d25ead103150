/*
 * Fits a picture into an output area, sets how many threads per-picture work may use, and gives
 * renderers a base that stores their settings but draws nothing.
 */
#include "video_render.h"

VideoRect video_render_dest_rect(int vw, int vh, int ow, int oh, int mode)
{
    return video_render_dest_rect_sar(vw, vh, 1, 1, ow, oh, mode);
}

VideoRect video_render_dest_rect_sar(int vw, int vh, int sar_num, int sar_den, int ow, int oh,
                                     int mode)
{
    VideoRect r = {0, 0, ow, oh};
    if (mode != 0 || vw <= 0 || vh <= 0 || ow <= 0 || oh <= 0) {
        return r;
    }
    /* The width the picture has once its pixels are given their shape. */
    const double dw = sar_num > 0 && sar_den > 0 ? (double)vw * sar_num / sar_den : (double)vw;
    double sh = (double)oh / vh;
    double sw = (double)ow / dw;
    // The smaller ratio makes both sides fit: 640x480 in 1280x720 gives 1.5 against 2, so 960x720
    // at x 160.
    double scale = sh < sw ? sh : sw;
    r.w = (int)(dw * scale);
    r.h = (int)(vh * scale);
    r.x = (ow - r.w) / 2;
    r.y = (oh - r.h) / 2;
    return r;
}

int video_picture_threads(int width, int height)
{
    const long long kOnePicture = 1920LL * 1088;
    const int kMaxThreads = 4;
    // Widened before multiplying, so large sizes cannot overflow int; a negative side counts as 0.
    const long long pixels = (long long)(width > 0 ? width : 0) * (height > 0 ? height : 0);
    // Rounds up: 2560x1440 gives 2, while 1920x1088 stays at 1. Zero pixels give 0, raised to 1
    // below.
    const long long n = (pixels + kOnePicture - 1) / kOnePicture;
    return n < 1 ? 1 : n > kMaxThreads ? kMaxThreads : (int)n;
}

CVideoRender::CVideoRender()
    : m_bInited(false), m_nWindowId(0), m_nVideoWidth(0), m_nVideoHeight(0),
      m_nVideoFormat(VIDEO_FMT_YUV420P)
{
}

CVideoRender::~CVideoRender()
{
    CVideoRender::unInit();
}

bool CVideoRender::init(uint64_t hWnd, int width, int height, int format)
{
    // CSDLVideoRender::init calls this first, since initTexture reads these members.
    m_nWindowId = hWnd;
    m_nVideoWidth = width;
    m_nVideoHeight = height;
    m_nVideoFormat = format;
    return true;
}

void CVideoRender::unInit()
{
    m_bInited = false;
}

bool CVideoRender::render(AVFrame *frame, int mode)
{
    return false;
}

void CVideoRender::setWindowSize(QSize size)
{
}

void CVideoRender::setWindowTitle(const char *title)
{
}
