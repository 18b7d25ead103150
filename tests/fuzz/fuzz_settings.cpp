// The settings read back at start-up, on an arbitrary (hand-edited) settings
// file: every getter of the store and the saved wall layout. The getters
// must give their defaults or the stored values, never crash, and reading
// the layout must end in bounded time whatever the file claims.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include "layout_store.h"
#include "utils.h"

namespace {

QString g_configDir;
int g_round = 0;

void setUp()
{
    static char name[] = "fuzz_settings";
    static char *argv[] = {name, nullptr};
    static int argc = 1;
    // No desktop session: the credential store is unreachable, which is one of
    // the documented cases and keeps every round fast.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/fuzz-bus", 1);
    unsetenv("DISPLAY");
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_settings_XXXXXX";
    if (!mkdtemp(dir.data()))
        std::abort();
    g_configDir = QString::fromStdString(dir);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    std::atexit([] { QDir(g_configDir).removeRecursively(); });
    new QCoreApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("fuzzorg"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = (setUp(), true);
    (void)once;

    // A fresh application name per round gives a file the store has never
    // cached, so every round parses its own input.
    const QString app = QStringLiteral("app%1").arg(g_round++);
    QCoreApplication::setApplicationName(app);
    const QString orgDir = g_configDir + QStringLiteral("/fuzzorg");
    QDir().mkpath(orgDir);
    const QString file = orgDir + QLatin1Char('/') + app + QStringLiteral(".conf");
    FILE *f = std::fopen(QFile::encodeName(file).constData(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);

    if (getSnapshotPath().isEmpty() || getRecordPath().isEmpty())
        __builtin_trap();
    (void)getEnableLogFlag();
    (void)getVideoRenderMode();
    (void)getLogLevel();
    (void)getSysLang();
    (void)getRecordTime();
    (void)getRecordSize();
    (void)getHWDecoding();
    if (getHelpHost().isEmpty())
        __builtin_trap();

    Layout layout;
    getLayout(layout);

    QFile::remove(file);
    return 0;
}
