/* Summaries printed by srtplay at exit. Pure functions; any thread. */
#ifndef SRTPLAY_STATS_H
#define SRTPLAY_STATS_H

#include <stdint.h>

#include <vector>

/* Value at fraction q (0..1) of the sorted samples, nearest rank; 0 for none. */
uint32_t srtplay_percentile(std::vector<uint32_t> samples, double q);

/* Parses "WIDTHxHEIGHT" (both 16..8192); false leaves the outputs alone. */
bool srtplay_parse_size(const char *text, int *width, int *height);

#endif
