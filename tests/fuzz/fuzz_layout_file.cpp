// XML layout import on arbitrary file contents: whatever the bytes, the
// result is one of the documented outcomes, a refused file leaves the record
// passed in untouched and says why, and an accepted one keeps the layout
// rule (grid of 1..64, no zone outside it, no two zones on one cell).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <QString>

#include "layout_rule.h"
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
    layout.rows = -7; // a refusal leaves it as it was
    QString message;
    const LayoutFileResult r = loadLayoutFile(QString::fromStdString(path), layout, &message);
    switch (r) {
    case LAYOUT_FILE_OK: {
        if (layout.rows < 1 || layout.rows > 64 || layout.cols < 1 || layout.cols > 64
            || layout.zones.isEmpty() || layout.zones.size() > 4096)
            __builtin_trap();
        static bool cell[64][64];
        for (auto &row : cell)
            for (bool &c : row)
                c = false;
        for (const LayoutZone &z : layout.zones) {
            if (z.left < 0 || z.left > z.right || z.right >= layout.cols || z.top < 0
                || z.top > z.bottom || z.bottom >= layout.rows)
                __builtin_trap();
            for (int y = z.top; y <= z.bottom; ++y)
                for (int x = z.left; x <= z.right; ++x) {
                    if (cell[y][x])
                        __builtin_trap();
                    cell[y][x] = true;
                }
        }
        if (!layoutProblem(layout).isEmpty())
            __builtin_trap();
        break;
    }
    case LAYOUT_FILE_LOAD_FAILED:
    case LAYOUT_FILE_INVALID_FORMAT:
        if (!layout.zones.isEmpty() || layout.rows != -7 || !message.contains(QLatin1Char('\n')))
            __builtin_trap();
        break;
    default:
        __builtin_trap();
    }
    return 0;
}
