// The SRT client's ADTS header reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "srt_cln.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CSrtClient client;
    // An exact-size heap copy so a read past the end is caught at once.
    std::vector<uint8_t> copy(data, data + size);
    client.srt_parse_adts(copy.data(), static_cast<int>(copy.size()));
    return 0;
}
