/* Recorder: the start-up repair of recordings a killed program left
 * unfinished (their side index still there), on a thread of its own. */
#include "recorder.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <mutex>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>

#include "avi_write.h"
#include "sys_log.h"

// Finishes recordings whose side index still lies beside them, either in the caller's thread or in
// the background. Each side index found in the folder is mapped back to its recording, which goes
// to avi_repair, and the outcome is logged. Background threads are kept in one static holder whose
// destructor joins them, so program exit waits for a running repair.
int Recorder::repairFolder(const QString &folder)
{
    QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return 0;
    int repaired = 0;
    const QStringList sides = dir.entryList({QStringLiteral("*.avi.idx")}, QDir::Files, QDir::Name);
    for (const QString &side : sides) {
        // Cutting the four characters of ".idx" gives the recording's own name: "a.avi.idx" leads
        // to "a.avi".
        const QString path = dir.filePath(side.left(side.size() - 4));
        const QByteArray local = QFile::encodeName(path);
        avi_repair_report r;
        const int ret = avi_repair(local.constData(), &r);
        const QByteArray shown = QFile::encodeName(QDir::toNativeSeparators(path));
        // Zero falls through both branches: neither counted nor logged.
        if (ret > 0) {
            repaired++;
            log_print(LOG_WARN,
                      "%s, repaired the unfinished recording [%s]: %d pictures, %d sound frames, "
                      "%u.%03u s, %d torn bytes cut off\r\n",
                      "Recorder", shown.constData(), r.video_frames, r.audio_chunks, r.duration_ms / 1000,
                      r.duration_ms % 1000, r.dropped_bytes);
        } else if (ret < 0) {
            const int err = errno;
            log_print(LOG_ERR, "%s, cannot repair the unfinished recording [%s]: %s\r\n", "Recorder",
                      shown.constData(), strerror(err));
        }
    }
    return repaired;
}

namespace {

/* The start-up repair's thread, waited for when the program ends. */
struct RepairThread {
    std::mutex mutex;
    std::vector<std::thread> threads;
    // Destroying a std::thread that is still joinable terminates the program, so each one is
    // joined first.
    ~RepairThread()
    {
        for (std::thread &t : threads)
            if (t.joinable())
                t.join();
    }
};

RepairThread &repairThread()
{
    static RepairThread holder;
    return holder;
}

} // namespace

void Recorder::repairFolderInBackground(const QString &folder)
{
    RepairThread &holder = repairThread();
    std::lock_guard<std::mutex> lk(holder.mutex);
    // The folder is captured by value, since the caller's string may be gone before the thread
    // reads it.
    holder.threads.emplace_back([folder] {
        pthread_setname_np(pthread_self(), "record-repair");
        repairFolder(folder);
    });
}
