// Picture size, frame rate and reorder depth from sequence headers: the
// first byte picks the codec id
// (every VIDEO_CODEC_* value, plus ids just outside the range), the rest is
// the stream's first bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int codec = static_cast<int>(data[0] % 7) - 1;  // -1 .. 5
    std::vector<uint8_t> copy(data + 1, data + size);
    int width = -1, height = -1;
    avc_parse_video_size(codec, copy.data(), static_cast<int>(copy.size()), &width, &height);
    uint32_t rate = 0, scale = 0;
    if (avc_parse_frame_rate(codec, copy.data(), static_cast<int>(copy.size()), &rate, &scale) &&
        (scale == 0 || rate < scale || rate > 300ull * scale))
        abort();
    const int reorder = avc_parse_reorder(codec, copy.data(), static_cast<int>(copy.size()));
    if (reorder < -1 || reorder > 16)
        abort();
    return 0;
}
