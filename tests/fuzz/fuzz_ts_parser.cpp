// Demultiplexer alone: the input is what a peer sends. Every delivered
// payload is read in full, so the sanitizers see any byte handed on from
// outside the stream's buffer; and the input is parsed twice, whole and cut
// into pieces of pseudo-random lengths (seeded by the input), which must
// give the same payloads: calls form one byte stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ts_parser.h"

namespace {

struct Seen {
    uint32_t pid, stream_type, length, sum;
    uint64_t pts;
    bool operator!=(const Seen &o) const
    {
        return pid != o.pid || stream_type != o.stream_type || length != o.length || sum != o.sum ||
               pts != o.pts;
    }
};

int touchPayload(uint8_t *payload, uint32_t length, const TSStream *stream, uint64_t pts, void *user)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; i++)
        sum = sum * 31 + payload[i];
    static_cast<std::vector<Seen> *>(user)->push_back({stream->pid, stream->stream_type, length, sum, pts});
    return 0;
}

template <class Next> std::vector<Seen> parse(const uint8_t *data, size_t size, Next next)
{
    std::vector<Seen> seen;
    TSParser parser;
    if (!ts_parser_init(&parser))
        abort();
    ts_parser_set_cb(&parser, touchPayload, &seen);
    for (size_t pos = 0; pos < size;) {
        size_t n = next();
        if (n > size - pos)
            n = size - pos;
        ts_parser_parse(&parser, data + pos, static_cast<int>(n));
        pos += n;
    }
    ts_parser_free(&parser);
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<Seen> whole = parse(data, size, [size] { return size; });
    uint32_t state = size ? data[0] * 2654435761u + 1 : 1;
    const std::vector<Seen> pieces = parse(data, size, [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<size_t>((state >> 16) % 1500 + 1);
    });
    if (whole.size() != pieces.size())
        abort();
    for (size_t i = 0; i < whole.size(); i++)
        if (whole[i] != pieces[i])
            abort();
    return 0;
}
