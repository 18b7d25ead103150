// XML layout import on arbitrary file contents: whatever the bytes, the
// result is one of the documented outcomes and every accepted zone lies
// inside a grid of at most 63 x 63.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <QString>

#include "layout_store.h"

namespace {

std::string scratch_file()
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_layout_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        std::abort();
    close(fd);
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One scratch file per process, rewritten for every input.
    static const std::string path = [] {
        static std::string p = scratch_file();
        std::atexit([] { unlink(p.c_str()); });
        return p;
    }();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);

    Layout layout;
    const LayoutFileResult r = loadLayoutFile(QString::fromStdString(path), layout);
    switch (r) {
    case LAYOUT_FILE_OK:
        if (layout.rows < 0 || layout.rows > 63 || layout.cols < 0 || layout.cols > 63)
            __builtin_trap();
        for (const LayoutZone &z : layout.zones) {
            if (z.left < 0 || z.left > z.right || z.right >= layout.cols || z.top < 0
                || z.top > z.bottom || z.bottom >= layout.rows)
                __builtin_trap();
        }
        break;
    case LAYOUT_FILE_LOAD_FAILED:
    case LAYOUT_FILE_INVALID_FORMAT:
        if (!layout.zones.isEmpty())
            __builtin_trap();
        break;
    default:
        __builtin_trap();
    }
    return 0;
}
