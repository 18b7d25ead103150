// Demultiplexer feeding the SRT client's payload dispatcher, as on the
// receive thread: program and track choice, access-unit assembly,
// parameter-set capture and the ADTS reader all see whatever the transport
// stream carried.
#include <cstddef>
#include <cstdint>

#include "srt_cln.h"
#include "ts_parser.h"

namespace {

volatile uint32_t g_sink;

int touchUnit(uint8_t *data, int length, uint32_t timestamp, void *)
{
    uint32_t sum = timestamp;
    for (int i = 0; i < length; i++)
        sum += data[i];
    g_sink = sum;
    return 0;
}

int ignoreNotify(int code, void *) { return code; }

int forward(uint8_t *payload, uint32_t length, const TSStream *stream, uint64_t pts, void *user)
{
    return static_cast<CSrtClient *>(user)->srt_payload_cb(payload, length, stream, pts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CSrtClient client;
    client.set_notify_cb(ignoreNotify, nullptr);
    client.set_video_cb(touchUnit);
    client.set_audio_cb(touchUnit);

    TSParser parser;
    if (!ts_parser_init(&parser))
        return 0;
    ts_parser_set_cb(&parser, forward, &client);
    // Pieces of pseudo-random lengths: packets straddle the calls.
    uint32_t state = size ? data[0] + 1u : 1u;
    for (size_t pos = 0; pos < size;) {
        state = state * 1103515245u + 12345u;
        size_t n = (state >> 16) % 1500 + 1;
        if (n > size - pos)
            n = size - pos;
        ts_parser_parse(&parser, data + pos, static_cast<int>(n));
        pos += n;
    }
    ts_parser_free(&parser);

    // The captured parameter sets must copy out within their slots.
    uint8_t sps[SRT_PARAMSET_SIZE], pps[SRT_PARAMSET_SIZE], vps[SRT_PARAMSET_SIZE];
    int sps_len = 0, pps_len = 0, vps_len = 0;
    client.get_h265_params(sps, &sps_len, pps, &pps_len, vps, &vps_len);
    return 0;
}
