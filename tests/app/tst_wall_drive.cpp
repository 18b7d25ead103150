// The wall as a user drives it with the pointer through the window system:
// each cell of a 2 x 2 wall gets its stream through its control bar and the
// address dialog, every picture shows in its own cell (four sources of one
// solid colour each), and a cell's full screen and back keeps its one
// connection and its picture. The same test runs with a window manager and
// without any (SRTCLIENT_TEST_WM=none); the X server has no compositor.

#include "FloatWidget.h"
#include "SetMediaUri.h"
#include "SrtClient.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "app_test_support.h"
#include "srt_player.h"
#include "srt_test_listener.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {

struct Source
{
    const char *file;
    QColor colour;
};

// Made at build time by ffmpeg, one solid colour each.
const Source SOURCES[] = {
    {WALL_DRIVE_MEDIA_DIR "/red.ts", QColor(255, 0, 0)},
    {WALL_DRIVE_MEDIA_DIR "/green.ts", QColor(0, 128, 0)},
    {WALL_DRIVE_MEDIA_DIR "/blue.ts", QColor(0, 0, 255)},
    {WALL_DRIVE_MEDIA_DIR "/yellow.ts", QColor(255, 255, 0)},
};

using apptest::xdotool;

bool moveTo(const QPoint &g)
{
    return xdotool({"mousemove", QString::number(g.x()), QString::number(g.y()), "sleep", "0.15"});
}

bool clickAt(const QPoint &g, int count = 1)
{
    return xdotool({"mousemove", QString::number(g.x()), QString::number(g.y()), "sleep", "0.15",
                    "click", "--repeat", QString::number(count), "--delay", "80", "1"});
}

QImage grab(const QRect &global)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QRect globalRect(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60 &&
           std::abs(a.blue() - b.blue()) < 60;
}

// Share of a 9 x 9 grid of samples over img (its outer tenth left out,
// where the panels of the cell may lie) that shows colour.
double share(const QImage &img, const QColor &colour)
{
    int hits = 0;
    for (int i = 1; i <= 9; ++i)
        for (int j = 1; j <= 9; ++j) {
            const int x = img.width() / 10 + (img.width() * 8 / 10) * i / 10;
            const int y = img.height() / 10 + (img.height() * 8 / 10) * j / 10;
            hits += near(img.pixelColor(x, y), colour) ? 1 : 0;
        }
    return hits / 81.0;
}

QString describeColours(const QImage &img)
{
    QStringList out;
    for (const QPoint &p : {QPoint(img.width() / 2, img.height() / 2), QPoint(img.width() / 4, img.height() / 4)})
        out << img.pixelColor(p).name();
    return out.join(",");
}

} // namespace

class TestWallDrive : public QObject
{
    Q_OBJECT

    std::unique_ptr<apptest::FreshSettings> m_settings;
    SrtTestListener m_sources[4];

    // The cell's surface on screen shows its own source's colour (the
    // pointer parked away, so no control bar is up).
    bool showsOwnColour(VideoWidget *cell, const QColor &colour, QString *seen)
    {
        const bool ok = QTest::qWaitFor(
            [&] {
                const QImage img = grab(globalRect(cell->getVideoSurface()));
                *seen = describeColours(img);
                return share(img, colour) > 0.9;
            },
            10000);
        return ok;
    }

    bool parkPointer() { return moveTo(QPoint(5, 5)); }

private slots:
    void initTestCase()
    {
        for (int i = 0; i < 4; ++i)
            QVERIFY2(m_sources[i].start(SOURCES[i].file), SOURCES[i].file);
    }

    void init() { m_settings = std::make_unique<apptest::FreshSettings>(); }

    void cleanup() { m_settings.reset(); }

    void streamsInTheirOwnCells()
    {
        auto w = std::make_unique<SrtClient>(nullptr, Qt::WindowCloseButtonHint |
                                                          Qt::WindowMaximizeButtonHint |
                                                          Qt::WindowMinimizeButtonHint |
                                                          Qt::WindowSystemMenuHint);
        w->showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTest::qWait(500);
        WidgetManager *wall = w->getWidgetManager();
        QCOMPARE(wall->getWidgetNums(), 4);

        for (int i = 0; i < 4; ++i) {
            VideoWidget *cell = wall->getWidget(i);
            const QString url = QString("srt://127.0.0.1:%1").arg(m_sources[i].port());
            // The pointer onto the cell brings up its bar.
            QVERIFY(parkPointer());
            QVERIFY(moveTo(globalRect(cell).center() + QPoint(7, 3)));
            QVERIFY2(QTest::qWaitFor([&] { return cell->getFloatWidget() &&
                                          cell->getFloatWidget()->isVisible(); },
                             3000),
                     qPrintable(QString("bar of cell %1").arg(i)));
            auto *play = cell->getFloatWidget()->findChild<QPushButton *>("btnPlay");
            QVERIFY(play && play->isVisible());
            // An empty cell has nothing to stop, snapshot or record.
            for (const char *name : {"btnStop", "btnSnapshot", "btnRecord"})
                QVERIFY2(!cell->getFloatWidget()->findChild<QPushButton *>(name)->isVisible(), name);
            QTest::qWait(300);

            // Its play button opens the address dialog; the address is typed.
            bool typed = false;
            bool active = false;
            auto driver = apptest::whenModal<SetMediaUri>(
                [&](SetMediaUri *d) {
                    // Typed keys go where the window system's focus is.
                    d->activateWindow();
                    active = QTest::qWaitForWindowActive(d, 3000);
                    QLineEdit *edit = d->findChild<QLineEdit *>("editUrl");
                    if (!edit || !active)
                        return d->reject();
                    edit->setFocus();
                    typed = xdotool({"type", "--delay", "5", url}) &&
                            xdotool({"key", "Return"});
                },
                nullptr);
            QVERIFY(clickAt(globalRect(play).center()));
            QVERIFY2(QTest::qWaitFor([&] { return cell->url == url; }, 8000),
                     qPrintable(QString("cell %1 url '%2', dialog active %3")
                                    .arg(i)
                                    .arg(cell->url)
                                    .arg(active)));
            QVERIFY(typed);
        }

        QVERIFY(parkPointer());
        for (int i = 0; i < 4; ++i) {
            QString seen;
            QVERIFY2(showsOwnColour(wall->getWidget(i), SOURCES[i].colour, &seen),
                     qPrintable(QString("cell %1 shows %2").arg(i).arg(seen)));
        }

        // The bar over a playing cell leaves its picture visible (no
        // compositor here: a translucent bar would be black), and a live
        // stream has no seek bar.
        VideoWidget *first = wall->getWidget(0);
        QVERIFY(moveTo(globalRect(first).center() + QPoint(40, 30)));
        QVERIFY(QTest::qWaitFor([&] { return first->getFloatWidget()->isVisible(); }, 3000));
        QString seen;
        QVERIFY2(showsOwnColour(first, SOURCES[0].colour, &seen), qPrintable("under the bar " + seen));
        QVERIFY(!first->getFloatWidget()->findChild<QWidget *>("sliderProgress")->isVisible());
        QVERIFY(!first->getFloatWidget()->findChild<QWidget *>("labDuration")->isVisible());
        QVERIFY(first->getFloatWidget()->findChild<QPushButton *>("btnStop")->isVisible());

        // Full screen of one cell by a double click, and back by Escape.
        VideoWidget *cell = wall->getWidget(3);
        const QRect place = globalRect(cell);
        QVERIFY(clickAt(place.center(), 2));
        QVERIFY(QTest::qWaitFor([&] { return cell->isInFullScreen(); }, 3000));
        // The whole screen, with or without a window manager to maximise it.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(QTest::qWaitFor([&] { return globalRect(cell) == screen; }, 3000),
                 qPrintable(QString("full-screen cell at %1,%2 %3x%4")
                                .arg(globalRect(cell).x()).arg(globalRect(cell).y())
                                .arg(cell->width()).arg(cell->height())));
        QVERIFY(parkPointer());
        QVERIFY2(showsOwnColour(cell, SOURCES[3].colour, &seen), qPrintable("full screen " + seen));
        QVERIFY(xdotool({"key", "Escape"}));
        QVERIFY(QTest::qWaitFor([&] { return !cell->isInFullScreen(); }, 3000));
        QVERIFY(QTest::qWaitFor([&] { return w->isVisible() && globalRect(cell) == place; }, 3000));
        for (int i = 0; i < 4; ++i) {
            QVERIFY2(showsOwnColour(wall->getWidget(i), SOURCES[i].colour, &seen),
                     qPrintable(QString("after full screen, cell %1 shows %2").arg(i).arg(seen)));
            QCOMPARE(m_sources[i].connectionCount(), 1);
        }

        // The wall's own full screen fills the screen with every cell
        // showing its own stream, and Escape brings it back.
        QVERIFY(clickAt(globalRect(w->findChild<QPushButton *>("btnFullScreen")).center()));
        QWidget *container = w->getWallContainer();
        QVERIFY(QTest::qWaitFor([&] { return w->isWallFullScreen() && globalRect(container) == screen; },
                        3000));
        for (int i = 0; i < 4; ++i)
            QVERIFY2(showsOwnColour(wall->getWidget(i), SOURCES[i].colour, &seen),
                     qPrintable(QString("wall full screen, cell %1 shows %2").arg(i).arg(seen)));
        // A window manager gives the full-screen wall the keyboard once it
        // is mapped; without one the keyboard follows the pointer.
        if (qEnvironmentVariable("SRTCLIENT_TEST_WM") != QLatin1String("none"))
            QVERIFY(QTest::qWaitFor([&] { return container->isActiveWindow(); }, 3000));
        QVERIFY(xdotool({"key", "Escape"}));
        QVERIFY(QTest::qWaitFor([&] { return !w->isWallFullScreen() && w->isVisible(); }, 3000));
        w->close();
    }
};

QTEST_MAIN(TestWallDrive)
#include "tst_wall_drive.moc"
