// Demultiplexer alone: the input is what a peer sends, cut into SRT
// messages; every delivered payload is read in full so the sanitizers see
// any byte handed on from outside the stream's buffer.
#include <cstddef>
#include <cstdint>

#include "ts_parser.h"

namespace {

volatile uint32_t g_sink;

int touchPayload(uint8_t *payload, uint32_t length, uint32_t stream_type, uint64_t pts, void *)
{
    uint32_t sum = stream_type + static_cast<uint32_t>(pts);
    for (uint32_t i = 0; i < length; i++)
        sum += payload[i];
    g_sink = sum;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TSParser parser;
    if (!ts_parser_init(&parser))
        return 0;
    ts_parser_set_cb(&parser, touchPayload, nullptr);
    for (size_t pos = 0; pos < size; pos += 1316) {
        size_t n = size - pos < 1316 ? size - pos : 1316;
        ts_parser_parse(&parser, data + pos, static_cast<int>(n));
    }
    ts_parser_free(&parser);
    return 0;
}
