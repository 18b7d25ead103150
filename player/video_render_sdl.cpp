#include "video_render_sdl.h"

#include <ctype.h>
#include <dirent.h>
#include <string.h>

#include <SDL.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "sys_os.h"
#include "video_colour.h"
#include "video_deinterlace.h"

void *g_sdl_mutex = sys_os_create_mutex();

namespace {

/* Which renderer driver every renderer of the process uses. Decided by the
 * first renderer that gets made, then fixed; guarded by g_sdl_mutex. */
const int kDriverUndecided = -2;
int s_nDriverIndex = kDriverUndecided;   /* -1: SDL's first working driver */
bool s_bSoftware = false;                /* s_nDriverIndex is "software" */

int find_render_driver(const char *name)
{
    int n = SDL_GetNumRenderDrivers();
    for (int i = 0; i < n; i++) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && strcmp(info.name, name) == 0) {
            return i;
        }
    }
    return -1;
}

/* A GL renderer whose driver rasterises on the CPU costs several times the
 * CPU of SDL's own software path (shared-memory X image) for the same
 * picture, so such a GL renderer is worth replacing. The renderer's context
 * is current on this thread right after its creation. */
bool is_software_gl(SDL_Renderer *renderer)
{
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name ||
        strncmp(info.name, "opengl", 6) != 0) {
        return false;
    }
    typedef const unsigned char *(*GetStringFn)(unsigned int);
    GetStringFn getString = (GetStringFn)SDL_GL_GetProcAddress("glGetString");
    if (!getString) {
        return false;
    }
    const unsigned char *name = getString(0x1F01 /* GL_RENDERER */);
    if (!name) {
        return false;
    }
    char lower[256];
    size_t i = 0;
    for (; name[i] && i < sizeof(lower) - 1; i++) {
        lower[i] = (char)tolower(name[i]);
    }
    lower[i] = '\0';
    static const char *const kSoftRasterisers[] = {"llvmpipe", "softpipe", "swrast", "software"};
    for (const char *soft : kSoftRasterisers) {
        if (strstr(lower, soft)) {
            return true;
        }
    }
    return false;
}

/* Without a render node (/dev/dri/renderD*) the kernel offers no GPU to
 * GL, so its GL can only be a CPU rasteriser, and the software driver is
 * taken at once: finding that out costs a GL context on the cell's window
 * (seconds on a loaded machine, under g_sdl_mutex, with every other cell
 * of the wall waiting for its first picture). With g_sdl_mutex held; true
 * when the driver is decided. */
bool decide_without_gpu()
{
    DIR *dri = opendir("/dev/dri");
    bool gpu = false;
    if (dri) {
        while (struct dirent *e = readdir(dri))
            gpu = gpu || strncmp(e->d_name, "renderD", 7) == 0;
        closedir(dri);
    }
    const int soft = gpu ? -1 : find_render_driver("software");
    if (soft < 0)
        return false;
    s_nDriverIndex = soft;
    s_bSoftware = true;
    return true;
}

/* Makes the software renderer, its window surface an X image rather than a
 * texture of yet another (GL) renderer. */
SDL_Renderer *create_software_renderer(SDL_Window *window)
{
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(window, s_nDriverIndex, 0);
}

/* The renderer for *window, with the driver of the process; the first call
 * decides that driver. With g_sdl_mutex held. The probe may wrap the native
 * window afresh, so *window can change (or become null on failure). */
SDL_Renderer *create_renderer(SDL_Window **window, void *native)
{
    if (s_nDriverIndex != kDriverUndecided) {
        return s_bSoftware ? create_software_renderer(*window)
                           : SDL_CreateRenderer(*window, s_nDriverIndex, 0);
    }
    if (SDL_GetHint(SDL_HINT_RENDER_DRIVER)) {
        s_nDriverIndex = -1;   /* the user picked one through SDL */
        return SDL_CreateRenderer(*window, -1, 0);
    }
    if (decide_without_gpu()) {
        return create_software_renderer(*window);
    }
    SDL_Renderer *renderer = SDL_CreateRenderer(*window, -1, 0);
    if (!renderer) {
        return nullptr;        /* undecided: the next renderer tries again */
    }
    int soft = is_software_gl(renderer) ? find_render_driver("software") : -1;
    if (soft < 0) {
        s_nDriverIndex = -1;
        return renderer;
    }
    s_nDriverIndex = soft;
    s_bSoftware = true;
    /* Start over on a clean wrapper: the GL attempt marked the window. */
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(*window);
    *window = SDL_CreateWindowFrom(native);
    return *window ? create_software_renderer(*window) : nullptr;
}

/* The driver decided on a hidden window, as create_renderer would on a
 * cell's. With g_sdl_mutex held. */
void decide_driver()
{
    if (s_nDriverIndex != kDriverUndecided || !SDL_WasInit(SDL_INIT_VIDEO)) {
        return;
    }
    if (SDL_GetHint(SDL_HINT_RENDER_DRIVER)) {
        s_nDriverIndex = -1;
        return;
    }
    if (decide_without_gpu()) {
        return;
    }
    SDL_Window *window = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
    if (!window) {
        return;
    }
    SDL_Renderer *renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer) {
        int soft = is_software_gl(renderer) ? find_render_driver("software") : -1;
        s_nDriverIndex = soft;
        s_bSoftware = soft >= 0;
        SDL_DestroyRenderer(renderer);
    }
    SDL_DestroyWindow(window);
}

} // namespace

void CSDLVideoRender::prepareDriver()
{
    sys_os_mutex_enter(g_sdl_mutex);
    decide_driver();
    sys_os_mutex_leave(g_sdl_mutex);
}

CSDLVideoRender::CSDLVideoRender()
    : m_pWindow(nullptr), m_pRenderer(nullptr), m_pTexture(nullptr), m_nTextureFormat(0),
      m_nTextureWidth(0), m_nTextureHeight(0), m_pDeinterlacer(new CVideoDeinterlacer()),
      m_pRgb(new CVideoRgbConverter())
{
}

CSDLVideoRender::~CSDLVideoRender()
{
    CSDLVideoRender::unInit();
}

bool CSDLVideoRender::init(uint64_t hWnd, int width, int height, int format)
{
    CVideoRender::init(hWnd, width, height, format);
    sys_os_mutex_enter(g_sdl_mutex);
    m_bInited = initTexture();
    sys_os_mutex_leave(g_sdl_mutex);
    return m_bInited;
}

void CSDLVideoRender::unInit()
{
    sys_os_mutex_enter(g_sdl_mutex);
    if (m_pTexture) {
        SDL_DestroyTexture(m_pTexture);
        m_pTexture = nullptr;
    }
    m_nTextureFormat = 0;
    m_nTextureWidth = m_nTextureHeight = 0;
    if (m_pRenderer) {
        SDL_DestroyRenderer(m_pRenderer);
        m_pRenderer = nullptr;
    }
    if (m_pWindow) {
        SDL_DestroyWindow(m_pWindow);
        m_pWindow = nullptr;
    }
    m_bInited = false;
    sys_os_mutex_leave(g_sdl_mutex);
}

bool CSDLVideoRender::render(AVFrame *frame, int mode)
{
    if (!m_bInited || !frame) {
        return false;
    }
    /* Only planar 4:2:0 can be uploaded as is; anything else would be read
     * past its planes. */
    if ((frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) ||
        frame->width <= 0 || frame->height <= 0 || !frame->data[0] || !frame->data[1] ||
        !frame->data[2]) {
        return false;
    }
    return renderTexture(frame, mode);
}

void CSDLVideoRender::setWindowSize(QSize size)
{
    reInit(m_nWindowId, m_nVideoWidth, m_nVideoHeight, m_nVideoFormat);
}

void CSDLVideoRender::setWindowTitle(const char *title)
{
    if (m_pWindow) {
        SDL_SetWindowTitle(m_pWindow, title ? title : "");
    }
}

const char *CSDLVideoRender::driverName() const
{
    SDL_RendererInfo info;
    if (!m_pRenderer || SDL_GetRendererInfo(m_pRenderer, &info) != 0 || !info.name) {
        return "";
    }
    return info.name;
}

bool CSDLVideoRender::initTexture()
{
    /* The application initialises SDL video at start-up; a tool or test
     * that did not still gets a working renderer. */
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return false;
    }
    /* Wrapping window 0 would make Xlib end the process over a BadWindow. */
    if (m_nWindowId == 0) {
        return false;
    }
    void *native = (void *)(uintptr_t)m_nWindowId;
    m_pWindow = SDL_CreateWindowFrom(native);
    if (!m_pWindow) {
        return false;
    }
    m_pRenderer = create_renderer(&m_pWindow, native);
    if (!m_pRenderer) {
        return false;
    }
    /* Without a picture size yet (a renderer made ahead of the first
     * picture) the first picture makes its texture. */
    if (m_nVideoWidth <= 0 || m_nVideoHeight <= 0) {
        return true;
    }
    m_pTexture = SDL_CreateTexture(m_pRenderer, SDL_PIXELFORMAT_YV12, SDL_TEXTUREACCESS_STREAMING,
                                   m_nVideoWidth, m_nVideoHeight);
    if (!m_pTexture) {
        return false;
    }
    m_nTextureFormat = SDL_PIXELFORMAT_YV12;
    m_nTextureWidth = m_nVideoWidth;
    m_nTextureHeight = m_nVideoHeight;
    /* Not SDL_ShowWindow: the native window is the cell's, and SDL would map
     * it even while the cell keeps it hidden (a spare cell of the wall), and
     * without a window manager also take the keyboard focus to it. A window
     * that is visible needs nothing more; a hidden one is drawn into once
     * its widget shows it. */
    return true;
}

bool CSDLVideoRender::reInit(uint64_t hWnd, int width, int height, int format)
{
    unInit();
    return init(hWnd, width, height, format);
}

bool CSDLVideoRender::ensureTexture(uint32_t format, int w, int h)
{
    if (m_pTexture && format == m_nTextureFormat && w == m_nTextureWidth && h == m_nTextureHeight) {
        return true;
    }
    sys_os_mutex_enter(g_sdl_mutex);
    if (m_pTexture) {
        SDL_DestroyTexture(m_pTexture);
    }
    m_pTexture = SDL_CreateTexture(m_pRenderer, format, SDL_TEXTUREACCESS_STREAMING, w, h);
    /* The picture is opaque: blending it would only cost time. */
    if (m_pTexture && SDL_ISPIXELFORMAT_ALPHA(format)) {
        SDL_SetTextureBlendMode(m_pTexture, SDL_BLENDMODE_NONE);
    }
    sys_os_mutex_leave(g_sdl_mutex);
    m_nTextureFormat = m_pTexture ? format : 0;
    m_nTextureWidth = m_pTexture ? w : 0;
    m_nTextureHeight = m_pTexture ? h : 0;
    return m_pTexture != nullptr;
}

bool CSDLVideoRender::upload(const AVFrame *frame, const VideoRect &dst)
{
    if (video_colour_is_sdl_default(video_colour_of(frame))) {
        if (!ensureTexture(SDL_PIXELFORMAT_YV12, m_nVideoWidth, m_nVideoHeight)) {
            return false;
        }
        /* Plane by plane with the frame's own strides: no assumption about
         * the texture's internal layout. */
        SDL_UpdateYUVTexture(m_pTexture, nullptr, frame->data[0], frame->linesize[0],
                             frame->data[1], frame->linesize[1], frame->data[2],
                             frame->linesize[2]);
        return true;
    }
    /* Converted at the size it is shown at when that is smaller: less to
     * convert, and filtered rather than picked pixel by pixel. */
    const int w = dst.w > 0 && dst.w < m_nVideoWidth ? dst.w : m_nVideoWidth;
    const int h = dst.h > 0 && dst.h < m_nVideoHeight ? dst.h : m_nVideoHeight;
    if (!ensureTexture(SDL_PIXELFORMAT_ARGB8888, w, h)) {
        return false;
    }
    void *pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(m_pTexture, nullptr, &pixels, &pitch) != 0) {
        return false;
    }
    const bool ok = m_pRgb->convert(frame, (uint8_t *)pixels, pitch, w, h);
    SDL_UnlockTexture(m_pTexture);
    return ok;
}

bool CSDLVideoRender::renderTexture(AVFrame *frame, int mode)
{
    /* A picture of another size needs only a texture of its size, which
     * upload makes; window and renderer stay. */
    m_nVideoWidth = frame->width;
    m_nVideoHeight = frame->height;
    const AVFrame *picture = m_pDeinterlacer->process(frame);
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(m_pRenderer, &ow, &oh);
    VideoRect r = video_render_dest_rect_sar(m_nVideoWidth, m_nVideoHeight,
                                             picture->sample_aspect_ratio.num,
                                             picture->sample_aspect_ratio.den, ow, oh, mode);
    if (!upload(picture, r)) {
        return true;
    }
    SDL_RenderClear(m_pRenderer);
    SDL_Rect dst = {r.x, r.y, r.w, r.h};
    SDL_RenderCopy(m_pRenderer, m_pTexture, nullptr, &dst);
    SDL_RenderPresent(m_pRenderer);
    return true;
}
