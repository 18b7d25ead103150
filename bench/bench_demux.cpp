// Demultiplexing throughput: our transport stream parser (with what sits
// behind it on the receive thread) against libavformat's mpegts demuxer,
// both reading the same 50 MB H.264+AAC stream held in memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ts_parser.h"
#if defined(BENCH_HAVE_DISPATCHER)
#include "srt_cln.h"
#elif defined(BENCH_HAVE_NAL_SPLIT)
#include "media_util.h"
#endif

// --- allocation counting -------------------------------------------------
// The process's allocator is wrapped so the demultiplexer's loop can be
// shown to allocate nothing per packet.
extern "C" {
// glibc's own entry points; calling malloc from the wrapper below would recurse without end.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}
// Counts requests for memory, not bytes; runOurs takes the difference over its loop.
static unsigned long g_allocs;
extern "C" void *malloc(size_t n)
{
    g_allocs++;
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m)
{
    g_allocs++;
    return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, size_t n)
{
    g_allocs++;
    return __libc_realloc(p, n);
}
extern "C" int posix_memalign(void **out, size_t align, size_t n)
{
    g_allocs++;
    *out = __libc_memalign(align, n);
    // posix_memalign reports failure through its return value, unlike the other wrappers, which
    // return NULL.
    return *out ? 0 : ENOMEM;
}
extern "C" void free(void *p) { __libc_free(p); }

namespace {

// Read once, on the first call. main makes that call before the benchmarks, so the file access
// falls outside the timing; a file that cannot be opened gives an empty vector.
const std::vector<uint8_t> &stream()
{
    static std::vector<uint8_t> data = [] {
        std::ifstream in(BENCH_DEMUX_TS, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    }();
    return data;
}

// Totals kept by the callbacks, which get it through their user pointer.
struct Sink {
    uint64_t units = 0;
    uint64_t bytes = 0;
};

// --- ours ------------------------------------------------------------------
#if defined(BENCH_HAVE_DISPATCHER)
const char *kOurs = "ts_parser + payload dispatcher";

int countUnit(uint8_t *data, int length, uint32_t, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    sink->units++;
    // Adding data[0] forces a read of the payload, so bytes is a checksum-like total here and not
    // an exact length.
    sink->bytes += static_cast<uint64_t>(length) + data[0];
    return 0;
}

int forward(uint8_t *payload, uint32_t length, const TSStream *stream, uint64_t pts, void *user)
{
    // Turns the parser's plain callback into a member call; user must be the CSrtClient that
    // BM_OurDemux passes to runOurs.
    return static_cast<CSrtClient *>(user)->srt_payload_cb(payload, length, stream, pts);
}
#else
#if defined(BENCH_HAVE_NAL_SPLIT)
const char *kOurs = "ts_parser + avc_split_nalu";
#else
const char *kOurs = "ts_parser";
#endif

// Stands in for the dispatcher: H.264 payloads are cut into NAL units and counted one by one,
// other payloads count as one unit each.
int splitPayload(uint8_t *payload, uint32_t length, const TSStream *stream, uint64_t, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    (void)stream;
#if defined(BENCH_HAVE_NAL_SPLIT)
    if (stream->stream_type == 0x1B) {
        const uint8_t *p = payload;
        int left = static_cast<int>(length);
        while (left > 0) {
            int sc = 0, len = 0;
            const uint8_t *next = avc_split_nalu(p, left, &sc, &len);
            sink->units++;
            sink->bytes += static_cast<uint64_t>(len);
            // Ends at the last unit, and also on a null or empty result, which would otherwise
            // keep the loop from advancing.
            if (!next || next >= payload + length || len <= 0)
                break;
            left -= static_cast<int>(next - p);
            p = next;
        }
        return 0;
    }
#endif
    sink->units++;
    sink->bytes += length;
    return 0;
}
#endif

int countPayload(uint8_t *, uint32_t length, const TSStream *, uint64_t, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    sink->units++;
    sink->bytes += length;
    return 0;
}

// Feeds the stream in SRT-sized messages to a fresh parser whose callback
// is cb(user); counts allocations once the tables are learnt.
void runOurs(benchmark::State &state, TSPayloadCallback cb, void *user, Sink &sink, const char *label)
{
    const std::vector<uint8_t> &ts = stream();
    unsigned long allocs = 0;
    uint64_t packets = 0;
    // The caller owns sink, so only the units added from here on belong to this run.
    uint64_t units_before = sink.units;
    for (auto _ : state) {
        // A new parser for each pass makes learning the tables part of the measured time.
        TSParser parser;
        ts_parser_init(&parser);
        ts_parser_set_cb(&parser, cb, user);
        // Tables and the stream buffers are set up by the first packets;
        // from then on nothing may allocate.
        ts_parser_parse(&parser, ts.data(), 1316 * 8);
        // The first 1316 * 8 = 10528 bytes, 56 packets of 188, are already parsed and their
        // allocations left out. main's minimum of 1000000 bytes ensures that they exist.
        unsigned long before = g_allocs;
        for (size_t pos = 1316 * 8; pos < ts.size(); pos += 1316) {
            // The last message holds whatever is left, so the parser is not handed bytes past the
            // end.
            size_t n = std::min<size_t>(1316, ts.size() - pos);
            ts_parser_parse(&parser, ts.data() + pos, static_cast<int>(n));
        }
        allocs += g_allocs - before;
        // Covers the whole stream with its 56 warm-up packets, while allocs covers the rest.
        packets += ts.size() / TS_PACKET_SIZE;
        ts_parser_free(&parser);
    }
    // Keeps the compiler from discarding the totals, and with them the work of the callbacks.
    benchmark::DoNotOptimize(sink.bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ts.size()));
    state.counters["allocs_per_packet"] = packets ? static_cast<double>(allocs) / packets : 0;
    // Divided by the passes, so the figure is units per reading of the stream and does not depend
    // on how long the benchmark ran.
    state.counters["units"] = static_cast<double>(sink.units - units_before) / state.iterations();
    state.SetLabel(label);
}

void BM_OurDemux(benchmark::State &state)
{
    Sink sink;
#if defined(BENCH_HAVE_DISPATCHER)
    // Built once outside the timed loop, so it serves all passes while the parser is renewed for
    // each.
    CSrtClient client;
    client.set_notify_cb([](int, void *) { return 0; }, &sink);
    client.set_video_cb(countUnit);
    client.set_audio_cb(countUnit);
    runOurs(state, forward, &client, sink, kOurs);
#else
    runOurs(state, splitPayload, &sink, sink, kOurs);
#endif
}

// The demultiplexer alone, its payloads only counted.
void BM_OurParserOnly(benchmark::State &state)
{
    Sink sink;
    // Set against BM_OurDemux, the difference shows the cost of what follows the parser.
    runOurs(state, countPayload, &sink, sink, "ts_parser alone");
}

// --- libavformat ------------------------------------------------------------
struct MemReader {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

int readMem(void *opaque, uint8_t *buf, int size)
{
    auto *r = static_cast<MemReader *>(opaque);
    if (r->pos >= r->size)
        return AVERROR_EOF;
    size_t n = std::min<size_t>(static_cast<size_t>(size), r->size - r->pos);
    memcpy(buf, r->data + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

void BM_LavfDemux(benchmark::State &state)
{
    const std::vector<uint8_t> &ts = stream();
    const AVInputFormat *mpegts = av_find_input_format("mpegts");
    uint64_t units = 0;
    for (auto _ : state) {
        // Starts at position 0, so each pass demultiplexes the whole stream.
        MemReader reader{ts.data(), ts.size(), 0};
        const int kBuf = 1316 * 4;
        // Must come from av_malloc, because libavformat may free this buffer and put another in
        // its place.
        auto *iobuf = static_cast<uint8_t *>(av_malloc(kBuf));
        // The 0 makes the context read-only, and the missing seek callback makes the input a
        // forward-only stream, like a live one.
        AVIOContext *io = avio_alloc_context(iobuf, kBuf, 0, &reader, readMem, nullptr, nullptr);
        AVFormatContext *fmt = avformat_alloc_context();
        fmt->pb = io;
        // On failure avformat_open_input frees fmt itself and sets it to NULL.
        if (avformat_open_input(&fmt, nullptr, mpegts, nullptr) < 0) {
            state.SkipWithError("avformat_open_input failed");
            break;
        }
        AVPacket *pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            units++;
            // Drops the packet's data before the next read reuses the same AVPacket.
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        // Leaves a caller-supplied pb alone, so io is freed separately below. The buffer goes
        // through io->buffer, since iobuf may be stale by then, and before the context that points
        // to it.
        avformat_close_input(&fmt);
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ts.size()));
    state.counters["units"] = static_cast<double>(units) / state.iterations();
    state.SetLabel("libavformat mpegts, av_read_frame");
}

// MinTime adds "/min_time:3.000" to the benchmark's name, and Finalize looks the rates up by that
// full name; change both together.
BENCHMARK(BM_OurDemux)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_OurParserOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_LavfDemux)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Prints the two rates in MB/s and their ratio after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            // SetBytesProcessed produces this counter; a run without it adds no rate.
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                m_rates[r.benchmark_name()] = it->second.value / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // operator[] gives 0 for a benchmark that did not run, for example one left out by a
        // filter.
        double ours = m_rates["BM_OurDemux/min_time:3.000"];
        double alone = m_rates["BM_OurParserOnly/min_time:3.000"];
        double lavf = m_rates["BM_LavfDemux/min_time:3.000"];
        std::printf("\nstream: %s (%.1f MB)\n", BENCH_DEMUX_TS, stream().size() / 1e6);
        std::printf("ours (%s): %.1f MB/s\n", kOurs, ours);
        std::printf("libavformat mpegts:       %.1f MB/s\n", lavf);
        std::printf("ts_parser alone:          %.1f MB/s\n", alone);
        // Avoids dividing by zero when the libavformat run has no rate.
        if (lavf > 0) {
            std::printf("ratio ours/libavformat:   %.2fx\n", ours / lavf);
            std::printf("ratio ts_parser alone/libavformat: %.2fx\n", alone / lavf);
        }
    }

private:
    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char **argv)
{
    // Loads the stream and stops early, before runOurs relies on its first 10528 bytes.
    if (stream().size() < 1000000) {
        std::fprintf(stderr, "benchmark stream %s missing or too small\n", BENCH_DEMUX_TS);
        return 1;
    }
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // libavformat brings its own libsrt build (the GnuTLS one) next to the
    // one the SRT client links; both run the same static destructors at
    // exit and the second one crashes. Nothing is left to clean up here.
    std::fflush(stdout);
    _exit(0);
}
