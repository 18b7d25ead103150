// An srt:// address's options, its stream id and the copy of it that may
// be logged or shown, on arbitrary text (an address typed, pasted or read
// from a layout file). The first byte picks the sizes of the stream id
// buffer and of the masked copy, the rest is the address. Every buffer is
// an exact-size heap block; checks every one ends inside itself, options
// keep their ranges and no masked copy shows a passphrase.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "srt_options.h"

namespace {

const size_t SIZES[] = {1, 2, 4, 12, 16, 64, SRT_STREAMID_SIZE, 1024};

void check_terminated(const std::vector<char> &b)
{
    if (std::memchr(b.data(), 0, b.size()) == nullptr)
        __builtin_trap();
}

void check_range(int v, int lo)
{
    if (v != SRT_OPT_UNSET && v < lo)
        __builtin_trap();
}

// After each "passphrase=" of the masked copy comes "***", or as much of
// it as fitted before the copy ends.
void check_masked(const char *out)
{
    static const char key[] = "passphrase=";
    for (const char *p = strstr(out, key); p; p = strstr(p + 1, key)) {
        const char *v = p + sizeof(key) - 1;
        const size_t n = strnlen(v, 3);
        if (strncmp(v, "***", n) != 0 || (n < 3 && v[n] != '\0'))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t sidSize = SIZES[data[0] & 7], maskSize = SIZES[(data[0] >> 3) & 7];
    data++;
    size--;
    // The address is a C string: cut at the first NUL, then terminated.
    const size_t len = strnlen(reinterpret_cast<const char *>(data), size);
    std::vector<char> url(data, data + len);
    url.push_back('\0');

    SrtOptions o;
    srt_options_init(&o);
    const int applied = srt_options_parse(url.data(), &o);
    if (applied < 0 || strnlen(o.passphrase, sizeof(o.passphrase)) == sizeof(o.passphrase))
        __builtin_trap();
    if (o.pbkeylen != SRT_OPT_UNSET && o.pbkeylen != 0 && o.pbkeylen != 16 && o.pbkeylen != 24 &&
        o.pbkeylen != 32)
        __builtin_trap();
    if (o.mode != SRT_OPT_UNSET && o.mode != SRT_MODE_CALLER && o.mode != SRT_MODE_LISTENER &&
        o.mode != SRT_MODE_RENDEZVOUS)
        __builtin_trap();
    for (int v : {o.latency, o.rcvlatency, o.peerlatency, o.conntimeo, o.rcvbuf, o.localport, o.program})
        check_range(v, 0);
    if (!applied && srt_options_any(&o))
        __builtin_trap();

    std::vector<char> sid(sidSize, 'X');
    const int found = srt_stream_id(url.data(), sid.data(), sid.size());
    if (found < -1 || found > 1 || (found <= 0 && sid[0] != '\0'))
        __builtin_trap();
    check_terminated(sid);

    std::vector<char> masked(maskSize, 'X');
    srt_mask_secrets(url.data(), masked.data(), masked.size());
    check_terminated(masked);
    check_masked(masked.data());
    return 0;
}
