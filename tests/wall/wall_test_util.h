// Helpers for the wall and cell tests: a private settings store per test
// program, stream addresses for the listener fixture, screen read-back and
// windows that play the main window's part for the full-screen rules.
#ifndef SRTCLIENT_TESTS_WALL_TEST_UTIL_H
#define SRTCLIENT_TESTS_WALL_TEST_UTIL_H

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

#include <SDL.h>

#include <cstdio>

#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "player_test_util.h"
#include "ui_test_support.h"

namespace walltest {

inline QString srtUrl(int port, const QString &streamId = QString())
{
    QString url = QStringLiteral("srt://127.0.0.1:%1").arg(port);
    if (!streamId.isEmpty())
        url += QStringLiteral("?streamid=") + streamId;
    return url;
}

// What the X server shows in a widget's rectangle (local coordinates).
inline QImage grabScreen(const QWidget *w, const QRect &local)
{
    const QPoint g = w->mapToGlobal(local.topLeft());
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, g.x(), g.y(), local.width(), local.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

inline QImage grabScreen(const QWidget *w)
{
    return grabScreen(w, w->rect());
}

// Light text on a dark panel, as the cell's text windows show it: over
// `lightShare` of the pixels lighter than grey `light`, and more than half
// darker than grey `dark`. The thresholds are the caller's, for its panel.
inline bool isLightTextOnDark(const QImage &img, int light, int dark, double lightShare)
{
    int lit = 0, unlit = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            lit += qGray(img.pixel(x, y)) > light;
            unlit += qGray(img.pixel(x, y)) < dark;
        }
    const int all = img.width() * img.height();
    return all > 0 && lit > all * lightShare && unlit > all / 2;
}

// Moves the pointer to the screen's far corner, away from every test window.
inline bool parkPointer()
{
    return uitest::moveTo(QPoint(1915, 1075));
}

// A test window shown, exposed and past its cells' first-show set-up.
inline bool waitShown(QWidget &window)
{
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    QTest::qWait(200);
    return true;
}

// The main window's part: the cell's ancestor chain ends at a window with
// the "isTopWindow" property.
class TopWindow : public QWidget
{
public:
    TopWindow() { setProperty("isTopWindow", 1); }
};

// One cell filling a window that plays the main window's part, shown at
// geometry on the shared screen.
struct CellWindow
{
    TopWindow top;
    VideoWidget *cell;

    explicit CellWindow(const QRect &geometry)
    {
        top.setGeometry(geometry);
        cell = new VideoWidget(&top);
        cell->setGeometry(0, 0, geometry.width(), geometry.height());
        top.show();
    }
    bool ready() { return waitShown(top); }
    VideoSubWidget *surface() const { return cell->getVideoSurface(); }
    FloatWidget *bar() const { return cell->getFloatWidget(); }
    CellOverlay *overlay() const { return cell->getOverlay(); }
};

// A wall filling a window that plays the main window's part, shown at
// geometry on the shared screen.
struct WallWindow
{
    TopWindow top;
    WidgetManager *wall;

    explicit WallWindow(const QRect &geometry)
    {
        top.setGeometry(geometry);
        wall = new WidgetManager(&top);
        auto *layout = new QVBoxLayout(&top);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(wall);
        top.show();
    }
    bool ready() { return waitShown(top); }
    QList<VideoWidget *> cells() const
    {
        QList<VideoWidget *> out;
        for (int i = 0; i < wall->getWidgetNums(); ++i)
            out << wall->getWidget(i);
        return out;
    }
};

// Playing: connected, and the renderer has drawn pictures into the cell.
inline bool waitCellPicture(VideoWidget *cell, int ms)
{
    return waitEvents(
        [&] {
            return cell->getPlayer() && cell->getTips().isEmpty() &&
                   cell->getVideoSurface()->isPictureShown();
        },
        ms);
}

// ffprobe's view of a media file: "codec,width,height" per stream.
inline QStringList probeStreams(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0",
             path});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return {};
    QStringList out;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
        if (!line.trimmed().isEmpty())
            out << line.trimmed();
    return out;
}

inline QStringList filesIn(const QString &dir, const QString &pattern)
{
    return QDir(dir).entryList({pattern}, QDir::Files, QDir::Name);
}

} // namespace walltest

// Runs the test object with a settings store of its own (programs run side
// by side) and SDL ready for the renderers, as the program's main does.
#define WALL_TEST_MAIN(TestClass)                                                          \
    int main(int argc, char **argv)                                                        \
    {                                                                                      \
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {                                      \
            fprintf(stderr, "no X display; run inside scripts/test-env\n");                \
            return 77;                                                                     \
        }                                                                                  \
        QTemporaryDir config;                                                              \
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());                                \
        QApplication app(argc, argv);                                                      \
        QApplication::setOrganizationName("lumarrolabs");                                  \
        QApplication::setApplicationName("srtclient");                                     \
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {                                               \
            fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());                      \
            return 1;                                                                      \
        }                                                                                  \
        int rc;                                                                            \
        {                                                                                  \
            TestClass test;                                                                \
            rc = QTest::qExec(&test, argc, argv);                                          \
        }                                                                                  \
        rc = uitest::endOfTests(rc);                                                       \
        SDL_Quit();                                                                        \
        return rc;                                                                         \
    }

#endif
