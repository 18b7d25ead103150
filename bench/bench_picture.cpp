/* bench_picture: what the renderer's work on one picture costs its video
 * thread, before SDL gets the pixels.
 *
 *   BM_ConvertToRgb/SRC/DST: a BT.709 picture turned into packed RGB at
 *     the size it is shown at (CVideoRgbConverter), for the sizes a wall
 *     and a single window meet: 720p into a cell of the 16-cell wall
 *     (480x270), 720p and 4K into the benchmark's 608x342 window, 1080p and
 *     4K into a full HD screen. Pictures above 1080p run on several threads.
 *   BM_ConvertAndCopy / BM_SdlYuvAndScale: the same picture into an SDL
 *     software renderer's surface of the shown size, converted here then
 *     copied, against SDL's own YUV texture path (BT.709 conversion at the
 *     picture's size, then a scaled copy). Shown smaller, SDL's path costs
 *     less because its copy picks one source pixel per shown pixel where
 *     the conversion here filters them; at full size the conversion here
 *     costs less.
 *   BM_Deinterlace/H: one interlaced picture of H lines made progressive
 *     (CVideoDeinterlacer), 576i and 1080i.
 *
 * Each reports "ms_per_picture" (wall time on the calling thread, what the
 * frame interval must hold) and "core_percent": the share of one core the
 * work takes at 25 pictures a second, over every thread it runs on.
 * Plain CPU work on pictures made in memory: no window, no display (SDL's
 * software renderer draws into a surface). */
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <time.h>

#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <SDL.h>

#include "video_colour.h"
#include "video_deinterlace.h"

namespace {

const double kPicturesPerSecond = 25.0;

double seconds(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct FrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

/* A 4:2:0 BT.709 picture with detail everywhere and, for interlaced ones,
 * fields that differ (a moving pattern), so no path finds it flat. */
FramePtr makePicture(int w, int h, int index, bool interlaced)
{
    FramePtr f(av_frame_alloc());
    f->width = w;
    f->height = h;
    f->format = AV_PIX_FMT_YUV420P;
    f->colorspace = AVCOL_SPC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(f.get(), 0) < 0) {
        return nullptr;
    }
    for (int p = 0; p < 3; p++) {
        const int ph = p ? (h + 1) / 2 : h;
        for (int y = 0; y < ph; y++) {
            uint8_t *row = f->data[p] + (ptrdiff_t)y * f->linesize[p];
            const int shift = interlaced && (y & 1) ? index * 19 : index * 9;
            for (int x = 0; x < f->linesize[p]; x++) {
                row[x] = (uint8_t)(16 + ((x + shift) * 7 + y * 3 + p * 40) % 220);
            }
        }
    }
    f->interlaced_frame = interlaced;
    f->top_field_first = 1;
    f->pts = index;
    return f;
}

void report(benchmark::State &state, double wall, double cpu)
{
    if (state.iterations() == 0) {
        return;
    }
    const double n = double(state.iterations());
    state.counters["ms_per_picture"] = wall / n * 1000.0;
    state.counters["core_percent"] = cpu / n * kPicturesPerSecond * 100.0;
}

/* Arguments: source width, height, destination width, height. */
void BM_ConvertToRgb(benchmark::State &state)
{
    const int sw = (int)state.range(0), sh = (int)state.range(1);
    const int dw = (int)state.range(2), dh = (int)state.range(3);
    FramePtr src = makePicture(sw, sh, 0, false);
    std::vector<uint8_t> dst((size_t)dw * dh * 4);
    CVideoRgbConverter conv;
    if (!src || !conv.convert(src.get(), dst.data(), dw * 4, dw, dh)) {
        state.SkipWithError("no converter");
        return;
    }
    const double wall0 = seconds(CLOCK_MONOTONIC), cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state) {
        conv.convert(src.get(), dst.data(), dw * 4, dw, dh);
        benchmark::DoNotOptimize(dst.data());
    }
    report(state, seconds(CLOCK_MONOTONIC) - wall0, seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0);
}
BENCHMARK(BM_ConvertToRgb)
    ->Args({1280, 720, 480, 270})
    ->Args({1280, 720, 608, 342})
    ->Args({3840, 2160, 608, 342})
    ->Args({1920, 1080, 1920, 1080})
    ->Args({3840, 2160, 1920, 1080})
    ->UseRealTime();

struct SurfaceFree {
    void operator()(SDL_Surface *s) const { SDL_FreeSurface(s); }
};
struct RendererFree {
    void operator()(SDL_Renderer *r) const { SDL_DestroyRenderer(r); }
};

/* The alternative to converting here: SDL's own path for a YUV texture on
 * its software renderer (conversion with SDL's BT.709 coefficients at the
 * picture's full size, then a scaled copy), into a surface of the shown
 * size. Arguments as BM_ConvertToRgb; the conversion here is timed with
 * its copy into the same surface (BM_ConvertAndCopy) to compare like with
 * like. */
void sdlCase(benchmark::State &state, bool sdlYuv)
{
    const int sw = (int)state.range(0), sh = (int)state.range(1);
    const int dw = (int)state.range(2), dh = (int)state.range(3);
    FramePtr src = makePicture(sw, sh, 0, false);
    std::unique_ptr<SDL_Surface, SurfaceFree> out(
        SDL_CreateRGBSurfaceWithFormat(0, dw, dh, 32, SDL_PIXELFORMAT_ARGB8888));
    std::unique_ptr<SDL_Renderer, RendererFree> renderer(
        out ? SDL_CreateSoftwareRenderer(out.get()) : nullptr);
    SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT709);
    SDL_Texture *tex = renderer ? SDL_CreateTexture(renderer.get(),
                                                    sdlYuv ? SDL_PIXELFORMAT_YV12 : SDL_PIXELFORMAT_ARGB8888,
                                                    SDL_TEXTUREACCESS_STREAMING,
                                                    sdlYuv ? sw : dw, sdlYuv ? sh : dh)
                                 : nullptr;
    if (!src || !tex) {
        state.SkipWithError("no SDL software renderer");
        return;
    }
    CVideoRgbConverter conv;
    const double wall0 = seconds(CLOCK_MONOTONIC), cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state) {
        if (sdlYuv) {
            SDL_UpdateYUVTexture(tex, nullptr, src->data[0], src->linesize[0], src->data[1],
                                 src->linesize[1], src->data[2], src->linesize[2]);
        } else {
            void *pixels = nullptr;
            int pitch = 0;
            SDL_LockTexture(tex, nullptr, &pixels, &pitch);
            conv.convert(src.get(), (uint8_t *)pixels, pitch, dw, dh);
            SDL_UnlockTexture(tex);
        }
        SDL_RenderCopy(renderer.get(), tex, nullptr, nullptr);
        SDL_RenderFlush(renderer.get());
        benchmark::DoNotOptimize(out->pixels);
    }
    report(state, seconds(CLOCK_MONOTONIC) - wall0, seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0);
    SDL_DestroyTexture(tex);
}

/* A wall cell, and pictures shown at their own size. */
void sdlSizes(benchmark::internal::Benchmark *b)
{
    b->Args({1280, 720, 480, 270})->Args({1280, 720, 1280, 720})->Args({1920, 1080, 1920, 1080});
    b->UseRealTime();
}

void BM_ConvertAndCopy(benchmark::State &state)
{
    sdlCase(state, false);
}
BENCHMARK(BM_ConvertAndCopy)->Apply(sdlSizes);

void BM_SdlYuvAndScale(benchmark::State &state)
{
    sdlCase(state, true);
}
BENCHMARK(BM_SdlYuvAndScale)->Apply(sdlSizes);

/* Argument: lines of the picture (576: 720 wide, 1080: 1920 wide). */
void BM_Deinterlace(benchmark::State &state)
{
    const int h = (int)state.range(0);
    const int w = h > 576 ? 1920 : 720;
    /* A few different pictures in turn: each call deinterlaces anew. */
    std::vector<FramePtr> pictures;
    for (int i = 0; i < 4; i++) {
        pictures.push_back(makePicture(w, h, i, true));
        if (!pictures.back()) {
            state.SkipWithError("no picture");
            return;
        }
    }
    CVideoDeinterlacer deint;
    size_t i = 0;
    const double wall0 = seconds(CLOCK_MONOTONIC), cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state) {
        /* The same picture twice in a row would be taken for a repeat. */
        AVFrame *f = pictures[i++ % pictures.size()].get();
        f->pts = (int64_t)i;
        benchmark::DoNotOptimize(deint.process(f));
    }
    report(state, seconds(CLOCK_MONOTONIC) - wall0, seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0);
}
BENCHMARK(BM_Deinterlace)->Arg(576)->Arg(1080)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
