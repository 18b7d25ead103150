/* bench_overlay: what the statistics panel and the level meter cost one
 * cell, against a real stream from the listener fixture.
 *
 *   BM_MeterAudioFrame: the level meter's look at one decoded AAC frame
 *     (1024 stereo samples) on the receive thread.
 *   BM_OverlayRefresh: one refresh of a playing cell's overlays on the
 *     interface thread (player figures, panel text, placing, and the paint
 *     of both windows), with new content every time (the worst case).
 *
 * Each reports "core_percent": the share of one core the work takes per cell
 * at its real rate (47 frames/s of 48 kHz audio; 4 refreshes/s). Run under
 * scripts/test-env (the overlays are X windows). */
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "CellOverlay.h"
#include "srt_player.h"
#include "srt_test_listener.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace {

const double kAudioFramesPerSecond = 48000.0 / 1024.0;
const double kRefreshesPerSecond = 1000.0 / CellOverlay::kRefreshMs;

double threadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

/* This thread's CPU time per iteration times the real rate, in percent. */
void reportShare(benchmark::State &state, double cpuSeconds, double perSecond)
{
    if (state.iterations() > 0)
        state.counters["core_percent"] =
            cpuSeconds / double(state.iterations()) * perSecond * 100.0;
}

void BM_MeterAudioFrame(benchmark::State &state)
{
    AVFrame *frame = av_frame_alloc();
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = 1024;
    av_channel_layout_default(&frame->ch_layout, 2);
    av_frame_get_buffer(frame, 0);
    int16_t *s = reinterpret_cast<int16_t *>(frame->data[0]);
    for (int i = 0; i < 2048; i++)
        s[i] = int16_t((i * 7919) % 30000 - 15000);
    CSrtPlayer player;
    float peaks[SRT_PLAYER_MAX_METER_CHANNELS];
    const double cpu0 = threadCpuSeconds();
    for (auto _ : state) {
        player.meterAudio(frame);
        benchmark::DoNotOptimize(peaks);
    }
    reportShare(state, threadCpuSeconds() - cpu0, kAudioFramesPerSecond);
    player.takeAudioPeaks(peaks, SRT_PLAYER_MAX_METER_CHANNELS);
    av_frame_free(&frame);
}
BENCHMARK(BM_MeterAudioFrame);

void BM_OverlayRefresh(benchmark::State &state)
{
    SrtTestListener listener;
    if (!listener.start(std::string(TEST_MEDIA_DIR) + "/h264_aac.ts")) {
        state.SkipWithError("listener did not start");
        return;
    }
    QWidget top;
    top.setGeometry(100, 100, 642, 362);
    auto *surface = new QWidget(&top);
    surface->setGeometry(1, 1, 640, 360);
    top.show();
    CellOverlay overlay(&top, surface);
    auto player = std::make_unique<CSrtPlayer>();
    player->open(QStringLiteral("srt://127.0.0.1:%1").arg(listener.port()), surface->winId());
    player->play();
    overlay.setPlayer(player.get());
    overlay.statsAction()->setChecked(true);
    /* Until both overlays are up with live figures. */
    for (int i = 0; i < 400 && !(overlay.meterWindow()->isVisible() &&
                                 overlay.statsWindow()->isVisible());
         i++) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        SDL_Delay(10);
    }
    if (!overlay.meterWindow()->isVisible()) {
        state.SkipWithError("no audio reached the meter");
        return;
    }
    const double cpu0 = threadCpuSeconds();
    for (auto _ : state) {
        overlay.refresh();
        /* New content every time, so every refresh repaints both windows. */
        overlay.statsWindow()->update();
        overlay.meterWindow()->update();
        QApplication::processEvents();
    }
    reportShare(state, threadCpuSeconds() - cpu0, kRefreshesPerSecond);
    overlay.setPlayer(nullptr);
    player.reset();
}
BENCHMARK(BM_OverlayRefresh)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_overlay: no X display; run under scripts/test-env\n");
        return 77;
    }
    QApplication app(argc, argv);
    SDL_Init(SDL_INIT_VIDEO);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SDL_Quit();
    return 0;
}
