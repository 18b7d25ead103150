/* CSDLVideoRender: SDL2 renderer over an existing native window.
 *
 * Wraps the cell's native window in an SDL window, makes an SDL renderer
 * and one streaming YV12 texture of the picture's size, and for every
 * picture uploads the planes and copies the texture either to the whole
 * window (fill) or to a centred rectangle keeping the aspect ratio (with
 * the picture's own pixel shape).
 *
 * Colour: SDL turns YUV into RGB with BT.601 studio-range coefficients, so
 * only pictures of that colour go to SDL as YUV. Any other (BT.709 high
 * definition, full range, BT.2020) is converted to RGB here with its own
 * coefficients, at the size it is shown at when that is smaller, and drawn
 * from an RGB texture. Interlaced pictures are deinterlaced first (yadif).
 *
 * Thread rules: one renderer is used by one thread only (its player's video
 * thread). Renderers of different cells run at the same time on different
 * threads; g_sdl_mutex serialises every creation and destruction of SDL
 * windows, renderers and textures across all of them. Drawing is unlocked.
 *
 * Driver choice: a hardware OpenGL renderer when the GL driver is a real
 * one; SDL's software renderer (shared-memory X image, no framebuffer
 * acceleration) when GL would only be a software rasteriser, which costs
 * far less CPU for the same picture. The choice is probed once per process.
 */
#ifndef SRTCLIENT_VIDEO_RENDER_SDL_H
#define SRTCLIENT_VIDEO_RENDER_SDL_H

#include <memory>

#include "video_render.h"

class CVideoDeinterlacer;
class CVideoRgbConverter;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

/* Process-wide mutex around creation and destruction of SDL objects by any
 * renderer; created during static initialisation (sys_os mutex handle). */
extern void *g_sdl_mutex;

class CSDLVideoRender : public CVideoRender
{
public:
    CSDLVideoRender();
    /* unInit, then the base destructor. */
    ~CSDLVideoRender() override;

    /* Stores the values, then (under g_sdl_mutex) creates window, renderer
     * and texture; returns whether all three exist (m_bInited). A size of
     * 0 x 0 (made before the first picture) leaves the texture to the first
     * picture: then window and renderer are enough. */
    bool init(uint64_t hWnd, int width, int height, int format) override;
    /* Under g_sdl_mutex destroys texture, renderer and window (those that
     * exist); m_bInited = false. The native window itself is left alone. */
    void unInit() override;
    /* false when not inited or frame is null; else draws the picture
     * (a picture of another size gets a texture of its size first). */
    bool render(AVFrame *frame, int mode) override;
    /* The argument is not used: everything is made afresh so the output
     * follows the native window's current size. */
    void setWindowSize(QSize size) override;
    /* SDL_SetWindowTitle with the title ("" for null) when a window exists. */
    void setWindowTitle(const char *title) override;

    /* Name of the SDL renderer driver in use ("software", "opengl", ...),
     * or "" when none exists. Video thread. */
    const char *driverName() const;

    /* Settles the renderer driver of the process now, on a hidden window of
     * its own, so that the first picture of the first cell does not wait for
     * the driver probe (a GL context costs a few hundred milliseconds to
     * make). Nothing once settled. Takes g_sdl_mutex; any thread that may
     * make renderers, after SDL's video subsystem is up. */
    static void prepareDriver();

private:
    /* With g_sdl_mutex held: window, renderer, texture; false at the first
     * step that fails (earlier objects stay until unInit). The native
     * window's mapped state is left to its widget. */
    bool initTexture();
    /* Uploads and presents one frame; see render. */
    bool renderTexture(AVFrame *frame, int mode);
    /* unInit then init, both virtual; result of init. */
    bool reInit(uint64_t hWnd, int width, int height, int format);
    /* A texture of this SDL pixel format and size, made afresh (under
     * g_sdl_mutex) when the present one differs. */
    bool ensureTexture(uint32_t format, int w, int h);
    /* Puts the picture into the texture, as YUV or converted to RGB at
     * (at most) the destination's size. */
    bool upload(const AVFrame *frame, const VideoRect &dst);

    SDL_Window *m_pWindow;
    SDL_Renderer *m_pRenderer;
    SDL_Texture *m_pTexture;
    uint32_t m_nTextureFormat;   /* of m_pTexture */
    int m_nTextureWidth;
    int m_nTextureHeight;
    std::unique_ptr<CVideoDeinterlacer> m_pDeinterlacer;
    std::unique_ptr<CVideoRgbConverter> m_pRgb;
};

#endif
