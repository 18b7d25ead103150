// Where decoding can start: the classifier and the recovery point SEI
// reader on one unit, and the key frame test over a whole access unit. The
// first byte picks the codec (H.264 or H.265 by its low bit), the rest is
// the unit or access unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media_codec.h"
#include "media_util.h"
#include "nal_unit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int codec = (data[0] & 1) ? VIDEO_CODEC_H265 : VIDEO_CODEC_H264;
    // An exact-size heap copy so a read past the end is caught at once.
    std::vector<uint8_t> unit(data + 1, data + size);
    const int len = static_cast<int>(unit.size());
    NalInfo info;
    nal_classify(codec, unit.data(), len, &info);
    int count = 0;
    const int found = nal_sei_recovery_point(codec, unit.data(), len, &count);
    // The classifier and the reader agree on what a unit holds.
    if (found != info.recovery_point)
        abort();
    if (found && (count < -(1 << 16) || count > (1 << 16)))
        abort();
    const int key = avc_is_key_frame(unit.data(), len, codec);
    if (key && !avc_is_decodable_frame(unit.data(), len, codec))
        abort();
    return 0;
}
