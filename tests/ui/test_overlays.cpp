// The cell overlays: the control bar clicked with the real pointer through
// the X server, the click-to-position slider, and the video surface's
// painting, with and without a picture drawn by SDL into its window.

#include "FloatWidget.h"
#include "UMSlider.h"
#include "VideoSubWidget.h"
#include "ui_test_support.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <SDL.h>

// Exercises the overlay widgets of a video cell and checks the signals, values and pixels that
// come out. The bar tests build a shown parent through showBar and click at global screen
// positions, so events arrive later and are awaited. The slider and surface tests hand events
// straight to the widget, so results can be read at once. Painting is checked on an off-screen
// image, or on a screen pixel once SDL has drawn into the surface's window. Every test builds its
// own widgets, and a pause after each keeps clicks apart. Registering the button type here lets it
// serve as a test data column.
Q_DECLARE_METATYPE(Qt::MouseButton)

namespace {

// Delivers the event synchronously: the widget's handlers have finished when this returns. Unlike
// Qt Test's click functions it takes fractional positions, which the slider's rounding rows need.
void sendMouse(QWidget *w, QEvent::Type type, QPointF pos, Qt::MouseButton button)
{
    // Qt's second button argument is the state after the event, so a release reports none held. A
    // move sent with NoButton therefore looks like plain hovering.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Pixels of img that are not plain black, as the rows they lie on.
QSet<int> nonBlackRows(const QImage &img)
{
    // The mask drops the alpha byte, since opaque black is 0xff000000 and would otherwise count as
    // a colour. Rows are enough because the caller checks a horizontal band.
    QSet<int> rows;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xffffff) != 0)
                rows.insert(y);
    return rows;
}

} // namespace

class TestOverlays : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test and each data row. The pause is longer than the usual 400 ms
    // double-click interval.
    void cleanup() { QTest::qWait(450); } // no double click across tests

    void iconsAreCompiledIn();

    void barButtonsWithRealPointer_data();
    void barButtonsWithRealPointer();
    void barOwnMouseEventsWithRealPointer();
    void barVolumeSliderWithRealPointer();

    void barTimeText_data();
    void barTimeText();
    void barShowProgress_data();
    void barShowProgress();
    void barShowPauseAndRecord();

    void sliderClickToPosition_data();
    void sliderClickToPosition();
    void sliderHoverPercentage_data();
    void sliderHoverPercentage();

    void surfaceMouseSignals_data();
    void surfaceMouseSignals();
    void surfacePaintsTips_data();
    void surfacePaintsTips();
    void surfaceLeavesRendererPictureAlone();

private:
    // A shown bar over a plain parent window, as a cell lays it out.
    struct Bar
    {
        QWidget parent;
        // Owned by parent through Qt's object tree, so it is deleted with it and must not be
        // deleted here.
        FloatWidget *bar = nullptr;
    };
    bool showBar(Bar &b);
};

void TestOverlays::iconsAreCompiledIn()
{
    const char *names[] = {"1", "4", "6", "9", "16", "browse_folder", "btn_pause", "btn_play",
                           "btn_stop", "config", "custom", "full", "help", "mute", "muteall",
                           "open_folder", "snapshot", "stop_record", "stopall",
                           "video_record", "volume"};
    for (const char *n : names) {
        const QString path = QString(":/res/Resources/%1.png").arg(n);
        // A QIcon made from a wrong path does not fail by itself; asking for a pixmap forces the
        // load, and a missing or unreadable resource then gives a null one.
        QVERIFY2(!QIcon(path).pixmap(32, 32).isNull(), qPrintable(path));
    }
    FloatWidget bar;
    QVERIFY(!uitest::child<QPushButton>(&bar, "btnPlay")->icon().isNull());
    QCOMPARE(uitest::child<QPushButton>(&bar, "btnPlay")->iconSize(), QSize(32, 32));
    QCOMPARE(uitest::child<QPushButton>(&bar, "btnStop")->iconSize(), QSize(20, 20));
}

// Fills b with an exposed parent and a visible bar. It returns a bool because QVERIFY expands to a
// plain return, which a function with a result cannot use; callers wrap the call in QVERIFY
// instead.
bool TestOverlays::showBar(Bar &b)
{
    b.parent.setGeometry(100, 100, 640, 480);
    b.parent.show();
    if (!QTest::qWaitForWindowExposed(&b.parent))
        return false;
    // Created only once the parent is on screen. A child added to a visible parent stays hidden
    // until shown, hence the explicit show() below.
    b.bar = new FloatWidget(&b.parent);
    b.bar->setGeometry(QRect(QPoint(0, 0), QSize(529, 392)));
    b.bar->show();
    QTest::qWait(200); // let the X server map the bar's window
    return b.bar->isVisible();
}

void TestOverlays::barButtonsWithRealPointer_data()
{
    QTest::addColumn<QString>("button");
    // Signals are kept in their SIGNAL() string form, so one test body can spy on whichever signal
    // the row names.
    QTest::addColumn<QByteArray>("signal");
    QTest::newRow("play") << "btnPlay" << QByteArray(SIGNAL(play()));
    QTest::newRow("pause") << "btnPause" << QByteArray(SIGNAL(pause()));
    QTest::newRow("stop") << "btnStop" << QByteArray(SIGNAL(stop()));
    QTest::newRow("snapshot") << "btnSnapshot" << QByteArray(SIGNAL(snapshot()));
    QTest::newRow("record") << "btnRecord" << QByteArray(SIGNAL(record()));
    QTest::newRow("volume") << "btnVolume" << QByteArray(SIGNAL(volume()));
}

void TestOverlays::barButtonsWithRealPointer()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, signal);
    Bar b;
    QVERIFY(showBar(b));
    // A window of its own inside the cell's: no compositor or window
    // manager is needed to show it over the picture.
    QVERIFY(!b.bar->isWindow());
    // internalWinId() only reports an existing native window, whereas winId() would create one and
    // make this check pass regardless.
    QVERIFY(b.bar->internalWinId() != 0);

    auto *btn = b.bar->findChild<QPushButton *>(button);
    QVERIFY(btn);
    QVERIFY(btn->isVisible());
    QSignalSpy fired(b.bar, signal.constData());
    // Watches for the bar reacting to the same click, which would mean that the button let the
    // event through to its parent.
    QSignalSpy selecting(b.bar, SIGNAL(widgetSelecting()));
    QVERIFY(uitest::clickWidget(btn));
    QVERIFY2(fired.wait(3000), "a real click on the button did not reach it");
    // Gives a second emission time to arrive, so that the count of exactly one means something.
    QTest::qWait(50);
    QCOMPARE(fired.count(), 1);
    QCOMPARE(selecting.count(), 0); // the button took the click, not the bar
}

void TestOverlays::barOwnMouseEventsWithRealPointer()
{
    Bar b;
    QVERIFY(showBar(b));
    // One list shared by the three signals records their relative order, which separate spies
    // would not show.
    QStringList order;
    QPoint menuAt;
    connect(b.bar, &FloatWidget::widgetSelecting, this, [&] { order << "select"; });
    connect(b.bar, &FloatWidget::contextMenu, this, [&](QPoint p) {
        order << "menu";
        menuAt = p;
    });
    connect(b.bar, &FloatWidget::doubleClicked, this, [&] { order << "double"; });

    // Beside the panels the bar is not there: the click reaches what lies
    // under it (here the parent).
    QVERIFY(uitest::clickAt(b.bar->mapToGlobal(QPoint(60, 60)), 3));
    QTest::qWait(400);
    QVERIFY(order.isEmpty());

    // An empty part of the bottom strip, beside its buttons.
    const QPoint spot = b.bar->mapToGlobal(QPoint(4, b.bar->height() - 4));
    QVERIFY(uitest::clickAt(spot, 3));
    // Selection has to come before the menu, so that the menu applies to the cell just selected.
    // The menu position is in global coordinates.
    QTRY_COMPARE(order, (QStringList{"select", "menu"}));
    QCOMPARE(menuAt, spot);

    // Keeps the next click from pairing with the previous one into a double click.
    QTest::qWait(450);
    order.clear();
    QVERIFY(uitest::clickAt(spot, 1));
    QTRY_COMPARE(order, QStringList{"select"});

    QTest::qWait(450);
    order.clear();
    QVERIFY(uitest::clickAt(spot, 1, 2));
    // Only the presence of "double" is asked for, since a single left click already reports a
    // selection and may add entries of its own.
    QTRY_VERIFY(order.contains("double"));
}

void TestOverlays::barVolumeSliderWithRealPointer()
{
    Bar b;
    QVERIFY(showBar(b));
    UMSlider *slider = uitest::child<UMSlider>(b.bar, "sliderVolume");
    // Starts at the maximum, so the click at a quarter of the width has to move the slider.
    slider->setValue(255);
    int seenPosition = -1;
    // Ignores the signal's argument and reads the slider instead, because a receiver that does so
    // must already find the new position.
    connect(b.bar, &FloatWidget::volumeChanged, this,
            [&](int) { seenPosition = slider->sliderPosition(); });

    const QPoint local(slider->width() / 4, slider->height() / 2);
    QVERIFY(uitest::clickAt(slider->mapToGlobal(local)));
    // Share of the width times 255, truncated: for a width of 100, x is 25 and 63.75 becomes 63.
    // This assumes that the slider runs from 0 to 255.
    const int expected = int(double(local.x()) / slider->width() * 255);
    QTRY_COMPARE(seenPosition, expected);
    QCOMPARE(slider->value(), expected);
}

void TestOverlays::barTimeText_data()
{
    QTest::addColumn<qlonglong>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0LL << "00:00";
    QTest::newRow("under a second") << 999LL << "00:00";
    // Milliseconds are cut off, not rounded: 59999 gives 59 seconds, not one minute.
    QTest::newRow("59.999 s") << 59999LL << "00:59";
    QTest::newRow("one minute") << 60000LL << "01:00";
    // One millisecond before the hour the text still has two parts; from 3600000 on it has three.
    QTest::newRow("last second of the hour") << 3599999LL << "59:59";
    QTest::newRow("one hour") << 3600000LL << "01:00:00";
    // 3723 seconds are 1 x 3600 + 2 x 60 + 3.
    QTest::newRow("hours minutes seconds") << 3723000LL << "01:02:03";
    // Hours neither wrap into days nor stop at two digits. The value still fits a 32-bit long, so
    // the cast in the test loses nothing.
    QTest::newRow("100 hours") << 360000000LL << "100:00:00";
}

void TestOverlays::barTimeText()
{
    QFETCH(qlonglong, ms);
    QFETCH(QString, text);
    FloatWidget bar;
    bar.setElapse(long(ms));
    bar.setDuration(long(ms));
    QCOMPARE(uitest::child<QLabel>(&bar, "labElapse")->text(), text);
    QCOMPARE(uitest::child<QLabel>(&bar, "labDuration")->text(), text);
}

void TestOverlays::barShowProgress_data()
{
    QTest::addColumn<bool>("show");
    // The first width and policy describe the spacer at the left end of the button row, the
    // "right" pair the one at the other end.
    QTest::addColumn<int>("spacerWidth");
    QTest::addColumn<int>("policy");
    QTest::addColumn<int>("rightWidth");
    QTest::addColumn<int>("rightPolicy");
    QTest::newRow("shown") << true << 10 << int(QSizePolicy::Ignored) << 10
                           << int(QSizePolicy::Ignored);
    // Without the time labels and slider the buttons keep to the left.
    QTest::newRow("hidden") << false << 10 << int(QSizePolicy::Ignored) << 40
                            << int(QSizePolicy::Expanding);
}

void TestOverlays::barShowProgress()
{
    QFETCH(bool, show);
    QFETCH(int, spacerWidth);
    QFETCH(int, policy);
    QFETCH(int, rightWidth);
    QFETCH(int, rightPolicy);
    Bar b;
    QVERIFY(showBar(b));
    // Sets the opposite state first, so the call under test has a real change to make whatever
    // state the bar starts in.
    b.bar->showProgress(!show);
    b.bar->showProgress(show);
    // isVisible() is true only when all parents are visible too, which is why the bar has to be on
    // screen for this test.
    QCOMPARE(uitest::child<QLabel>(b.bar, "labElapse")->isVisible(), show);
    QCOMPARE(uitest::child<QLabel>(b.bar, "labDuration")->isVisible(), show);
    QCOMPARE(uitest::child<UMSlider>(b.bar, "sliderProgress")->isVisible(), show);

    QHBoxLayout *row = uitest::child<QHBoxLayout>(b.bar, "horizontalLayout_9");
    // The row is expected to begin and end with a spacer; spacerItem() gives null for any other
    // kind of item, which the check below catches.
    for (int index : {0, row->count() - 1}) {
        QSpacerItem *spacer = row->itemAt(index)->spacerItem();
        QVERIFY(spacer);
        const bool right = index != 0;
        QCOMPARE(spacer->sizeHint(), QSize(right ? rightWidth : spacerWidth, 20));
        QCOMPARE(int(spacer->sizePolicy().horizontalPolicy()), right ? rightPolicy : policy);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    }
}

void TestOverlays::barShowPauseAndRecord()
{
    Bar b;
    QVERIFY(showBar(b));
    // Hidden first and then shown again, so both directions are proved and not just the initial
    // state.
    b.bar->showPause(false);
    b.bar->showRecord(false);
    QVERIFY(!uitest::child<QPushButton>(b.bar, "btnPause")->isVisible());
    QVERIFY(!uitest::child<QPushButton>(b.bar, "btnRecord")->isVisible());
    b.bar->showPause(true);
    b.bar->showRecord(true);
    QVERIFY(uitest::child<QPushButton>(b.bar, "btnPause")->isVisible());
    QVERIFY(uitest::child<QPushButton>(b.bar, "btnRecord")->isVisible());
}

void TestOverlays::sliderClickToPosition_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("start");
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("expected");

    // 50 / 100 x 255 is 127.5, and the fraction is dropped.
    QTest::newRow("volume middle truncates") << 100 << 0 << 255 << 255 << 50.0 << 127;
    QTest::newRow("volume left edge") << 100 << 0 << 255 << 255 << 0.0 << 0;
    // The position is rounded to a whole pixel before scaling: 24.5 becomes 25 here and 24.4
    // becomes 24 in the next row.
    QTest::newRow("x rounds half away from zero") << 100 << 0 << 100 << 0 << 24.5 << 25;
    QTest::newRow("x rounds down") << 100 << 0 << 100 << 0 << 24.4 << 24;
    // The minimum is added after scaling: 10 + 50 / 200 x 100 = 35.
    QTest::newRow("offset range") << 200 << 10 << 110 << 110 << 50.0 << 35;
    // A page step of 5 from 0 would also end at 5, so the value alone could not tell a step from a
    // jump; the list of actions does.
    QTest::newRow("progress, page step lands on target") << 100 << 0 << 100 << 0 << 5.0 << 5;
    // 150 / 200 x 100 = 75, clicked to the right of a handle at 50.
    QTest::newRow("progress, right of handle") << 200 << 0 << 100 << 50 << 150.0 << 75;
}

void TestOverlays::sliderClickToPosition()
{
    QFETCH(int, width);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, start);
    QFETCH(double, x);
    QFETCH(int, expected);

    UMSlider slider(Qt::Horizontal);
    // Without mouse tracking a widget gets no move events while no button is held, and the hover
    // percentage would not appear.
    QVERIFY(slider.hasMouseTracking());
    slider.setRange(minimum, maximum);
    slider.setPageStep(5);
    slider.setValue(start);
    // The width enters the calculation directly, so it is fixed to keep layout or style from
    // changing it.
    slider.setFixedSize(width, 22);
    slider.show();
    QVERIFY(QTest::qWaitForWindowExposed(&slider));

    QList<int> announced; // slider position as receivers read it
    QList<int> actions;
    // Qt emits this signal after sliderPosition has moved but before value follows, so a receiver
    // has to read the position.
    connect(&slider, &QAbstractSlider::actionTriggered, this, [&](int action) {
        actions << action;
        announced << slider.sliderPosition();
    });
    QSignalSpy changed(&slider, &QAbstractSlider::valueChanged);

    sendMouse(&slider, QEvent::MouseButtonPress, QPointF(x, 11), Qt::LeftButton);
    sendMouse(&slider, QEvent::MouseButtonRelease, QPointF(x, 11), Qt::LeftButton);

    QCOMPARE(slider.value(), expected);
    // Exactly one action: the normal page step on a groove click must not happen in addition to
    // the jump.
    QCOMPARE(actions, QList<int>{QAbstractSlider::SliderMove});
    QCOMPARE(announced, QList<int>{expected});
    // Holds for every row because each start value differs from its expected one; a new row with
    // equal values would fail here.
    QVERIFY(changed.count() >= 1);
    QCOMPARE(changed.last().at(0).toInt(), expected);
}

void TestOverlays::sliderHoverPercentage_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("x");
    QTest::addColumn<QString>("tip");
    // 49.6 is first rounded to pixel 50, giving 25%; the unrounded position would give 24.8 and be
    // cut to 24%.
    QTest::newRow("49.6 of 200") << 200 << 49.6 << "25%";
    QTest::newRow("left edge") << 200 << 0.0 << "0%";
    // 100 / 300 is 33.3%, cut to 33.
    QTest::newRow("truncated") << 300 << 100.0 << "33%";
    // The last pixel of 120 is 119, or 99.17%, so the tip does not reach 100% inside the widget.
    QTest::newRow("right edge") << 120 << 119.0 << "99%";
}

void TestOverlays::sliderHoverPercentage()
{
    QFETCH(int, width);
    QFETCH(double, x);
    QFETCH(QString, tip);
    UMSlider slider(Qt::Horizontal);
    slider.setRange(0, 255);
    // A value unrelated to the pointer positions shows that the tip follows the pointer and not
    // the slider's value.
    slider.setValue(17);
    slider.setFixedSize(width, 22);
    slider.show();
    QVERIFY(QTest::qWaitForWindowExposed(&slider));

    sendMouse(&slider, QEvent::MouseMove, QPointF(x, 11), Qt::NoButton);
    QCOMPARE(slider.toolTip(), tip);
    QCOMPARE(slider.value(), 17); // hovering moves nothing
}

void TestOverlays::surfaceMouseSignals_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("left") << Qt::LeftButton << QStringList{"select"};
    QTest::newRow("middle") << Qt::MiddleButton << QStringList{"select"};
    // A right click also selects, and does so before asking for the menu.
    QTest::newRow("right") << Qt::RightButton << QStringList{"select", "menu"};
}

void TestOverlays::surfaceMouseSignals()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(QStringList, order);

    QWidget parent;
    auto *surface = new VideoSubWidget(&parent);
    surface->setGeometry(0, 0, 400, 300);
    parent.resize(400, 300);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // Neither property is set by this test, so both have to come from the surface's own
    // construction.
    QCOMPARE(surface->contextMenuPolicy(), Qt::CustomContextMenu);
    QVERIFY(surface->acceptDrops());

    QStringList seen;
    QPoint menuAt;
    connect(surface, &VideoSubWidget::widgetSelecting, this, [&] { seen << "select"; });
    connect(surface, &VideoSubWidget::contextMenu, this, [&](QPoint p) {
        seen << "menu";
        menuAt = p;
    });
    connect(surface, &VideoSubWidget::doubleClicked, this, [&] { seen << "double"; });

    const QPoint at(123, 45);
    QTest::mouseClick(surface, button, Qt::NoModifier, at);
    QCOMPARE(seen, order);
    // The menu point must be global, ready for opening a menu; the click itself was given in local
    // coordinates.
    if (order.contains("menu"))
        QCOMPARE(menuAt, surface->mapToGlobal(at));

    // Cleared so that "double" can only come from the double click that follows.
    seen.clear();
    QTest::mouseDClick(surface, Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(seen.contains("double"));

    // Created after the window is up, so resizes made during setup are not counted. No layout
    // manages the surface, so the new size stays.
    QSignalSpy resized(surface, &VideoSubWidget::sizeChanged);
    surface->resize(320, 200);
    QCOMPARE(resized.count(), 1);
    QCOMPARE(resized.at(0).at(0).toSize(), QSize(320, 200));
}

void TestOverlays::surfacePaintsTips_data()
{
    QTest::addColumn<QString>("tips");
    QTest::addColumn<QSize>("size");
    QTest::newRow("status text") << "Connecting" << QSize(400, 300);
    // 201 / 2 is cut to 100, so the allowed band is rows 90 to 109; a height of 300 gives rows 140
    // to 159.
    QTest::newRow("odd height") << "NO Data" << QSize(301, 201);
    QTest::newRow("no text") << QString() << QSize(400, 300);
}

void TestOverlays::surfacePaintsTips()
{
    QFETCH(QString, tips);
    QFETCH(QSize, size);
    VideoSubWidget surface;
    surface.resize(size);
    surface.setTips(tips);
    QCOMPARE(surface.getTips(), tips);

    QImage img(size, QImage::Format_RGB32);
    // Green shows up any spot the surface leaves unpainted: it counts as not black and so breaks
    // the row checks below.
    img.fill(Qt::green);
    surface.render(&img);

    const QSet<int> rows = nonBlackRows(img);
    if (tips.isEmpty()) {
        QVERIFY(rows.isEmpty());
        return;
    }
    // Red text, only inside the band around the middle.
    const int h2 = size.height() / 2;
    QVERIFY(!rows.isEmpty());
    for (int y : rows)
        QVERIFY2(y >= h2 - 10 && y <= h2 + 9, qPrintable(QString::number(y)));
    // Looks for one clearly red pixel. Smoothed letter edges blend towards black, so the limits
    // are loose and a single solid pixel is enough.
    bool red = false;
    for (int x = 0; x < img.width() && !red; ++x) {
        for (int y = h2 - 10; y <= h2 + 9 && !red; ++y) {
            const QColor p = img.pixelColor(x, y);
            red = p.red() > 200 && p.green() < 40 && p.blue() < 40;
        }
    }
    QVERIFY(red);
}

void TestOverlays::surfaceLeavesRendererPictureAlone()
{
    // The renderer draws with SDL into the surface's native window, as the
    // player does; Qt repaints must then leave that picture on screen.
    QWidget cell;
    cell.setGeometry(200, 200, 400, 300);
    auto *layout = new QHBoxLayout(&cell);
    layout->setContentsMargins(1, 1, 1, 1);
    auto *surface = new VideoSubWidget(&cell);
    layout->addWidget(surface);
    surface->setTips("Connecting");
    cell.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cell));
    // winId() makes sure that a native window exists; its id is what SDL attaches to below.
    const WId wid = surface->winId();
    QTest::qWait(100);

    QVERIFY(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0);
    SDL_Window *window = SDL_CreateWindowFrom(reinterpret_cast<void *>(wid));
    QVERIFY2(window, SDL_GetError());
    // The software renderer needs no graphics driver, so the test also works on a virtual X
    // server.
    SDL_Renderer *renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    QVERIFY2(renderer, SDL_GetError());

    // Above the status text's band, so only the background shows there.
    auto screenSample = [&] {
        // A quarter of the way down stays clear of the text: in a surface 298 high that is row 74,
        // while the band covers rows 139 to 158.
        const QPoint g = surface->mapToGlobal(QPoint(surface->width() / 2, surface->height() / 4));
        // Reads the screen itself, because rendering the widget would show only Qt's painting and
        // not what SDL put in the window.
        return QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), 1, 1)
            .toImage()
            .pixelColor(0, 0);
    };
    auto drawPicture = [&] {
        // Green 200 cannot be mistaken for the black background or the red text.
        SDL_SetRenderDrawColor(renderer, 0, 200, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
    };
    // Provokes Qt painting in several ways: a changed text, an immediate repaint of the surface
    // and a queued update of the cell, which the wait then lets run.
    auto repaintAround = [&] {
        surface->setTips("NO Data");
        surface->repaint();
        cell.update();
        QTest::qWait(200);
    };

    // Set before the picture is drawn, so a Qt repaint between the two cannot cover it.
    surface->setPictureShown(true);
    drawPicture();
    QTest::qWait(100);
    // Confirms that the picture reached the screen; without this the same check after the repaints
    // would prove little.
    QCOMPARE(screenSample().green(), 200);
    repaintAround();
    QCOMPARE(screenSample().green(), 200); // Qt painted nothing over it

    surface->setPictureShown(false); // rendering ended: black and text again
    QTest::qWait(200);
    QCOMPARE(screenSample().rgb() & 0xffffff, 0u);

    // Released in reverse order of creation, and while the cell still exists, because the SDL
    // window wraps the surface's native window.
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

QTEST_MAIN(TestOverlays)
#include "test_overlays.moc"
