// Repair of a recording whose writer died, on arbitrary files: what a
// crash, a full disk or a damaged disk leaves is read back from the file
// and its side index, so nothing in them may lead a read or a write
// astray. The first two bytes (low byte first) give the side index's
// length, taken from the bytes after them; the rest is the recording.
// Checks a repaired file ends in its index and its sizes add up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "avi_write.h"

namespace {

std::string workDir()
{
    const char *tmp = getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_avi_repair.XXXXXX";
    std::vector<char> name(t.begin(), t.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        abort();
    return name.data();
}

void put(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size))
        abort();
    fclose(f);
}

std::vector<uint8_t> get(const std::string &path)
{
    std::vector<uint8_t> b;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        abort();
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string dir = workDir();
    if (size < 2)
        return 0;
    const size_t sideLen = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    const std::string path = dir + "/rec.avi";
    const std::string side = path + ".idx";
    put(side, data + 2, sideLen);
    put(path, data + 2 + sideLen, size - 2 - sideLen);

    avi_repair_report r;
    const int ret = avi_repair(path.c_str(), &r);
    // Nobody holds the side file: repaired or refused, never "busy".
    if (ret != 1 && ret != -1)
        abort();
    if (ret == 1) {
        if (access(side.c_str(), F_OK) == 0)
            abort();
        if (r.chunks != r.video_frames + r.audio_chunks || r.dropped_bytes < 0)
            abort();
        const std::vector<uint8_t> b = get(path);
        const size_t index = (size_t)r.chunks * 16;
        if (b.size() < 12 + 8 + index || le32(&b[4]) != b.size() - 8)
            abort();
        const uint8_t *idx1 = &b[b.size() - 8 - index];
        if (memcmp(idx1, "idx1", 4) != 0 || le32(idx1 + 4) != index)
            abort();
    }
    unlink(side.c_str());
    unlink(path.c_str());
    return 0;
}
