/*
 * Reduces latency samples to a single value and checks a size argument before handing back its two
 * numbers.
 */
#include "srtplay_stats.h"

#include <stdio.h>

#include <algorithm>

uint32_t srtplay_percentile(std::vector<uint32_t> samples, double q)
{
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    q = std::min(1.0, std::max(0.0, q));
    // Four samples at q 0.5 give 1.5 + 0.5 = 2, the third smallest.
    size_t rank = (size_t)(q * (double)(samples.size() - 1) + 0.5);
    return samples[rank];
}

bool srtplay_parse_size(const char *text, int *width, int *height)
{
    int w = 0, h = 0;
    char tail = 0;
    // A trailing character makes the count 3, so 960x540p is refused.
    if (sscanf(text, "%dx%d%c", &w, &h, &tail) != 2) {
        return false;
    }
    if (w < 16 || h < 16 || w > 8192 || h > 8192) {
        return false;
    }
    *width = w;
    *height = h;
    return true;
}
