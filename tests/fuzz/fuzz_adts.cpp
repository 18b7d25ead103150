// The SRT client's ADTS header reader, and the silence made after a
// frame's header, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "adts.h"
#include "srt_cln.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CSrtClient client;
    // An exact-size heap copy so a read past the end is caught at once.
    std::vector<uint8_t> copy(data, data + size);
    client.srt_parse_adts(copy.data(), static_cast<int>(copy.size()));
    uint8_t silent[ADTS_SILENT_FRAME_MAX];
    adts_silent_frame(copy.data(), static_cast<int>(copy.size()), silent, sizeof(silent));
    return 0;
}
