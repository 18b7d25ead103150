// A cell whose recording fails, driven with the real pointer: the record
// button comes back, the reason shows over the picture (read back from the
// screen), the log has it once, and what was written is a valid file.
#include <sys/mount.h>
#include <unistd.h>

#include <QPushButton>

#include "CellRecord.h"
#include "FloatWidget.h"
#include "record_test_util.h"
#include "recorder.h"
#include "srt_player.h"
#include "srt_test_listener.h"
#include "stream_time.h"
#include "sys_log.h"
#include "utils.h"
#include "wall_test_util.h"

using walltest::srtUrl;

namespace {

const QRect kArea(100, 100, 642, 362);

/* A folder no file can be made in (a read-only mount), or one that fills
 * up at kb (a small tmpfs); both need the tests to be allowed to mount. */
struct MountedFolder {
    QString path;
    bool mounted = false;
    bool make(const QString &where, bool readOnly, int kb)
    {
        path = where;
        QDir().mkpath(path);
        const QByteArray opts = QByteArray("size=") + QByteArray::number(kb) + "k";
        mounted = geteuid() == 0 && mount("tmpfs", path.toLocal8Bit().constData(), "tmpfs",
                                          readOnly ? MS_RDONLY : 0, opts.constData()) == 0;
        return mounted;
    }
    ~MountedFolder()
    {
        if (mounted)
            umount2(path.toLocal8Bit().constData(), MNT_DETACH);
    }
};

QPushButton *recordButton(VideoWidget *cell)
{
    return cell->getFloatWidget() ? uitest::child<QPushButton>(cell->getFloatWidget(), "btnRecord")
                                  : nullptr;
}

} // namespace

class TestRecordCell : public QObject
{
    Q_OBJECT

    QTemporaryDir m_logDir;
    QString m_log;

private slots:
    void initTestCase()
    {
        m_log = rectest::openLog(m_logDir.filePath("cell.log"));
        QVERIFY(!m_log.isEmpty());
    }

    void cleanupTestCase()
    {
        log_close();
    }

    void failureShownOnTheCell_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<int>("error");
        QTest::newRow("unwritable folder") << true << (int)RECORD_ERR_FOLDER;
        QTest::newRow("disk full") << false << (int)RECORD_ERR_NO_SPACE;
    }

    void failureShownOnTheCell()
    {
        QFETCH(bool, readOnly);
        QFETCH(int, error);
        QTemporaryDir dir;
        MountedFolder folder;
        if (!folder.make(dir.filePath("rec"), readOnly, 3072))
            QSKIP("cannot mount a file system here");
        saveRecordPath(folder.path);

        SrtTestListener listener;
        QVERIFY(listener.start(REC_MEDIA));
        walltest::CellWindow w(kArea);
        QVERIFY(w.ready());
        w.cell->setMediaInfo(srtUrl(listener.port()), QString(), QString());
        QVERIFY(walltest::waitCellPicture(w.cell, 10000));
        QVERIFY(waitEvents([&] { return w.cell->getPlayer()->getAudioCodec() != 0; }, 10000));

        const int before = rectest::logLines(m_log, "ERROR");
        w.top.raise();
        QVERIFY(uitest::moveTo(w.cell->mapToGlobal(w.cell->rect().center())));
        QVERIFY(waitEvents([&] { return recordButton(w.cell) && recordButton(w.cell)->isVisible(); }, 3000));
        QVERIFY(QTest::qWaitForWindowExposed(w.cell->getFloatWidget()));
        QTest::qWait(150);
        QVERIFY(uitest::clickWidget(recordButton(w.cell)));

        RecordNotice *notice = w.cell->getRecordNotice();
        QVERIFY(waitEvents([&] { return !notice->statusLine().isEmpty(); }, 30000));
        QCOMPARE(notice->statusLine(), RecordNotice::reasonText(error));
        QVERIFY2(notice->detailLine().contains(folder.path), qPrintable(notice->detailLine()));
        QVERIFY(!w.cell->getPlayer()->isRecording());
        QVERIFY(!w.cell->isAutoRecord());
        QCOMPARE(recordButton(w.cell)->toolTip(), QString("Video record"));

        /* On screen over the picture once the bar has gone. */
        QVERIFY(walltest::parkPointer());
        QVERIFY(waitEvents([&] { return !w.cell->getFloatWidget()->isVisible(); }, 3000));
        QVERIFY(waitEvents(
            [&] {
                if (!notice->isVisible())
                    return false;
                const QImage img = walltest::grabScreen(notice, QRect(0, 0, 2, 2));
                const QColor c = img.pixelColor(1, 1);
                return c.red() > 60 && c.red() < 120 && c.green() < 20 && c.blue() < 20;
            },
            5000));
        /* The cell goes on playing; nothing more is logged. */
        QVERIFY(waitStreamTime(w.cell->getPlayer(), 1000));
        QCOMPARE(rectest::logLines(m_log, "ERROR") - before, 1);

        const QStringList files = rectest::aviFiles(folder.path);
        if (readOnly) {
            QVERIFY(files.isEmpty());
        } else {
            QCOMPARE(files.size(), 1);
            rectest::checkRecording(files[0], rectest::Expect{"h264", 640, 360, "25/1", 48000, 2}, false);
        }
        w.cell->slotCloseVideo();
        QVERIFY(!notice->isVisible());
    }
};

WALL_TEST_MAIN(TestRecordCell)
#include "tst_record_cell.moc"
