// Address splitting and percent-decoding on arbitrary text. The first bytes
// choose the output buffer sizes, so cut parts and one-byte buffers are
// reached as well as roomy ones; every buffer is an exact-size heap block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util.h"

namespace {

// Sizes a buffer may get: 0 stands for "no buffer" (a null pointer).
const int SIZES[] = {0, 1, 2, 3, 8, 32, 64, 256};

struct Part
{
    std::vector<char> buf;
    char *ptr() { return buf.empty() ? nullptr : buf.data(); }
    int size() const { return static_cast<int>(buf.size()); }
};

void check_terminated(const Part &p)
{
    if (!p.buf.empty() && std::memchr(p.buf.data(), 0, p.buf.size()) == nullptr)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const uint16_t pick = static_cast<uint16_t>(data[0] | (data[1] << 8));
    const bool with_port = (data[2] & 1) != 0;
    data += 3;
    size -= 3;

    // The address is a C string: cut at the first NUL, then terminated.
    const size_t len = strnlen(reinterpret_cast<const char *>(data), size);
    std::vector<char> url(data, data + len);
    url.push_back('\0');

    Part parts[5];
    for (int i = 0; i < 5; i++) {
        const int s = SIZES[(pick >> (3 * i)) & 7];
        parts[i].buf.assign(static_cast<size_t>(s), 'X');
    }
    int port = 12345;
    url_split(url.data(), parts[0].ptr(), parts[0].size(), parts[1].ptr(), parts[1].size(),
              parts[2].ptr(), parts[2].size(), parts[3].ptr(), parts[3].size(),
              with_port ? &port : nullptr, parts[4].ptr(), parts[4].size());
    for (const Part &p : parts)
        check_terminated(p);

    // Decoding never writes more than count + 1 bytes and never grows.
    const int count = static_cast<int>(len);
    std::vector<char> out(static_cast<size_t>(count) + 1, 'X');
    const int written = url_decode(out.data(), url.data(), count);
    if (written < 0 || written > count || out[static_cast<size_t>(written)] != '\0')
        __builtin_trap();
    return 0;
}
