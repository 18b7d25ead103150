// Cost of one settings read as the recorder does it for every recorded
// frame: a fresh QSettings on the application's store, one key, converted.
// Runs on a private settings file, never the user's own.

#include "utils.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

static void BM_getRecordSize(benchmark::State &state)
{
    int64_t sum = 0;
    for (auto _ : state)
        sum += getRecordSize();
    benchmark::DoNotOptimize(sum);
}
// Several recording cells read from their own receive threads at once.
BENCHMARK(BM_getRecordSize)->ThreadRange(1, 4)->UseRealTime();

static void BM_recordLimitsPerFrame(benchmark::State &state)
{
    int64_t sum = 0;
    for (auto _ : state)
        sum += getRecordSize() + getRecordTime();
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_recordLimitsPerFrame);

int main(int argc, char **argv)
{
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("srtclient");
    QCoreApplication::setOrganizationName("lumarrolabs");
    // A store with the usual keys in it, not an empty one.
    saveRecordSize(102400);
    saveRecordTime(600);
    saveLogLevel(2);
    saveSnapshotPath(config.path());

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
