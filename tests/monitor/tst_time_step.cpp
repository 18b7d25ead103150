// A playing cell while the system time is stepped an hour on and back, as a
// time server setting the clock does. The program runs with libfaketime
// preloaded (see CMakeLists.txt): the wall clock moves by what the file
// named in FAKETIME_TIMESTAMP_FILE says, the steady clock runs on. The
// pictures must keep coming at the stream's pace, with no "NO Data", no
// alarm and no new connection.

#include "CellAlarms.h"
#include "VideoWidget.h"
#include "srt_player.h"
#include "srt_test_listener.h"
#include "wall_test_util.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

namespace {

struct Stage : walltest::CellWindow
{
    Stage() : CellWindow(QRect(100, 100, 642, 362)) {}
};

// The wall clock's offset from the real time, in libfaketime's file.
bool setWallOffset(int seconds)
{
    QFile file(qEnvironmentVariable("FAKETIME_TIMESTAMP_FILE"));
    if (file.fileName().isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning("no writable FAKETIME_TIMESTAMP_FILE: '%s'", qPrintable(file.fileName()));
        return false;
    }
    return file.write(QByteArray(seconds < 0 ? "" : "+") + QByteArray::number(seconds) + "\n") > 0;
}

// Moves the wall clock from one offset to another; false when the process
// does not see it move (libfaketime not preloaded, or its file not read).
bool stepWallClock(int fromSeconds, int toSeconds, QString *why)
{
    QElapsedTimer steady;
    steady.start();
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    if (!setWallOffset(toSeconds)) {
        *why = QStringLiteral("the clock's file cannot be written");
        return false;
    }
    const qint64 step = QDateTime::currentMSecsSinceEpoch() - before - steady.elapsed();
    const qint64 expected = (toSeconds - fromSeconds) * 1000LL;
    if (qAbs(step - expected) > 1000) {
        *why = QStringLiteral("the wall clock moved %1 ms, not %2 ms: is libfaketime preloaded?")
                   .arg(step)
                   .arg(expected);
        return false;
    }
    return true;
}

// What a cell showed over a stretch of time.
struct Watch
{
    QStringList texts;     // status texts over the picture, in order
    qint64 drawn = 0;      // pictures presented
    qint64 longestGap = 0; // ms without a new picture (steady clock)
    bool samePlayer = true;
};

Watch watchCell(VideoWidget *cell, int ms)
{
    Watch w;
    const QPointer<CSrtPlayer> player = cell->getPlayer();
    const quint64 first = player ? player->getStats().framesDrawn : 0;
    quint64 last = first;
    QElapsedTimer clock, sinceNew;
    clock.start();
    sinceNew.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(5);
        const QString tips = cell->getTips();
        if (!tips.isEmpty() && (w.texts.isEmpty() || w.texts.last() != tips))
            w.texts << tips;
        if (!player || cell->getPlayer() != player.data()) {
            w.samePlayer = false;
            break;
        }
        const quint64 now = player->getStats().framesDrawn;
        if (now != last) {
            last = now;
            sinceNew.restart();
        }
        w.longestGap = qMax(w.longestGap, sinceNew.elapsed());
    }
    w.drawn = qint64(last - first);
    return w;
}

// How long the source stops sending around a step.
const int kGapMs = 700;

// The stream has stopped coming: no picture arrived for 100 ms.
bool waitArrivalPaused(VideoWidget *cell, int ms)
{
    CSrtPlayer *player = cell->getPlayer();
    quint64 last = player->getStats().framesReceived;
    QElapsedTimer clock, still;
    clock.start();
    still.start();
    while (clock.elapsed() < ms) {
        QTest::qWait(5);
        const quint64 now = player->getStats().framesReceived;
        if (now != last) {
            last = now;
            still.restart();
        } else if (still.elapsed() >= 100) {
            return true;
        }
    }
    return false;
}

QString alarmEvents(const CellAlarms *alarms, int from)
{
    QStringList out;
    const QList<AlarmEvent> &all = alarms->recent();
    for (int i = from; i < all.size(); ++i)
        out << CellAlarms::alarmName(all.at(i).kind)
                   + (all.at(i).started ? QStringLiteral(" started") : QStringLiteral(" ended"));
    return out.join(QStringLiteral(", "));
}

} // namespace

class TestTimeStep : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(setWallOffset(0)); }
    void cleanup() { setWallOffset(0); }
    void pictureFlowAcrossStep_data();
    void pictureFlowAcrossStep();
};

void TestTimeStep::pictureFlowAcrossStep_data()
{
    QTest::addColumn<QString>("file");
    // Without sound the pictures are paced by their arrival; with sound by
    // the sound being heard.
    QTest::newRow("pictures without sound") << "h264_only.ts";
    QTest::newRow("pictures with sound") << "h264_aac.ts";
}

void TestTimeStep::pictureFlowAcrossStep()
{
    QFETCH(QString, file);
    SrtTestListener listener;
    QVERIFY(listener.start(mediaFile(file.toUtf8().constData())));
    Stage s;
    QVERIFY(s.ready());
    s.cell->setMediaInfo(walltest::srtUrl(listener.port()), QString(), QString());
    QVERIFY(walltest::waitCellPicture(s.cell, 10000));
    CellAlarms *alarms = s.cell->getAlarms();

    // The same stretch before and after each step: after it the pictures
    // must come much as they came before, at no more than the stream's 25
    // a second, and never stop for as long as the cell's stall notice
    // waits.
    const int kWatchMs = 4000, kStallNoticeMs = 1050;
    const Watch before = watchCell(s.cell, kWatchMs);
    QVERIFY2(before.texts.isEmpty() && before.samePlayer && before.drawn > 0,
             qPrintable(before.texts.join(", ")));
    const int eventsBefore = alarms->recent().size();
    const struct
    {
        const char *what;
        int from, to;
    } steps[] = {{"an hour on", 0, 3600}, {"back", 3600, 0}};
    for (const auto &step : steps) {
        // The step comes in a short gap of the stream (far under the stall
        // notice and the lost time), once the last picture before it has
        // arrived: without sound, where pictures show as they come, every
        // interval the cell measures then spans the step, as it does
        // whenever the clock moves between two pictures.
        listener.pause(kGapMs);
        QVERIFY(waitArrivalPaused(s.cell, kGapMs / 2));
        QString why;
        QVERIFY2(stepWallClock(step.from, step.to, &why), qPrintable(why));
        const Watch w = watchCell(s.cell, kWatchMs);
        const QString seen = QStringLiteral("after the step %1: %2 pictures in %3 ms (%4 before), "
                                            "%5 ms the longest without one, texts [%6]")
                                 .arg(step.what)
                                 .arg(w.drawn)
                                 .arg(kWatchMs)
                                 .arg(before.drawn)
                                 .arg(w.longestGap)
                                 .arg(w.texts.join(", "));
        QVERIFY2(w.samePlayer, qPrintable(seen + ", the cell made a new player"));
        QVERIFY2(w.texts.isEmpty(), qPrintable(seen));
        QVERIFY2(w.drawn >= before.drawn * 2 / 3, qPrintable(seen));
        QVERIFY2(w.drawn <= 25 * kWatchMs / 1000 * 12 / 10, qPrintable(seen));
        QVERIFY2(w.longestGap < kStallNoticeMs, qPrintable(seen));
        QVERIFY2(alarms->recent().size() == eventsBefore && alarms->active() == 0,
                 qPrintable(seen + ", alarms: " + alarmEvents(alarms, eventsBefore)));
    }
    QCOMPARE(listener.connectionCount(), 1);
}

WALL_TEST_MAIN(TestTimeStep)
#include "tst_time_step.moc"
