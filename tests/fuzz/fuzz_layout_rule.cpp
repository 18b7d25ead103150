// The layout rule on arbitrary layouts, against a plain cell-by-cell
// oracle: the verdict (kept or broken) must agree, a broken layout must be
// named by its first fault, and the check must stay within the grid
// whatever the zone list holds.
//
// Input: byte 0 and 1 give rows and cols (-2..70), then 4 bytes per zone
// (left, right, top, bottom as -2..70), then the rest is split into url
// text at the zone given by its first byte.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "layout_rule.h"

namespace {

int grid(uint8_t b)
{
    return int(b % 73) - 2;
}

// The rule stated the slow way: every zone against every earlier one.
int oracleFirstFault(const Layout &l)
{
    if (l.rows < 1 || l.rows > 64 || l.cols < 1 || l.cols > 64)
        return 0;
    if (l.zones.size() > 4096)
        return 0;
    for (int i = 0; i < l.zones.size(); ++i) {
        const LayoutZone &z = l.zones[i];
        if (z.left < 0 || z.left > z.right || z.right >= l.cols || z.top < 0 || z.top > z.bottom
            || z.bottom >= l.rows)
            return i + 1;
        for (int j = 0; j < i; ++j) {
            const LayoutZone &o = l.zones[j];
            if (z.left <= o.right && o.left <= z.right && z.top <= o.bottom && o.top <= z.bottom)
                return i + 1;
        }
        if (z.url.toUtf8().size() > 511)
            return i + 1;
        for (QChar c : z.url)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return i + 1;
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    Layout l;
    l.rows = grid(data[0]);
    l.cols = grid(data[1]);
    size_t at = 2;
    while (at + 4 <= size && l.zones.size() < 5000) {
        if (data[at] == 0xff) { // the rest is an address
            ++at;
            break;
        }
        LayoutZone z;
        z.left = grid(data[at]);
        z.right = grid(data[at + 1]);
        z.top = grid(data[at + 2]);
        z.bottom = grid(data[at + 3]);
        l.zones.append(z);
        at += 4;
    }
    if (at < size && !l.zones.isEmpty())
        l.zones[data[at] % l.zones.size()].url =
            QString::fromUtf8(reinterpret_cast<const char *>(data + at + 1), int(size - at - 1));

    const QString problem = layoutProblem(l);
    const int fault = oracleFirstFault(l);
    if ((fault < 0) != problem.isEmpty())
        __builtin_trap();
    if (fault > 0 && !problem.contains(QStringLiteral("one %1 ").arg(fault)))
        __builtin_trap();
    return 0;
}
