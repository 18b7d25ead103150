// The video wall: zone rectangles of the fixed layouts, unusable layouts,
// spare cells that keep playing across layout changes (against the SRT
// listener fixture), reuse by address, stop/mute all, the reported layout
// and selection by real clicks.

#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "srt_player.h"
#include "srt_test_listener.h"
#include "wall_test_util.h"

#include <QRegion>
#include <QVBoxLayout>

using walltest::srtUrl;

namespace {

// Walls that are only measured stand aside on the screen, out of the way of
// the tests that click and read the screen back (top left).
const QPoint kAside(880, 440);
const QPoint kPointerArea(120, 120);

struct Wall : walltest::WallWindow
{
    explicit Wall(const QSize &size = QSize(800, 480), const QPoint &at = kAside)
        : WallWindow(QRect(at, size))
    {
    }
};

// Every cell of the wall, each with its own grid rectangle, tiles the wall
// exactly: inside, no overlap, no gap.
bool tilesExactly(WidgetManager *wall, QString *why)
{
    QRegion covered;
    int area = 0;
    for (int i = 0; i < wall->getWidgetNums(); ++i) {
        const QRect r = wall->getWidget(i)->geometry();
        if (!wall->rect().contains(r)) {
            *why = QString("cell %1 off the wall").arg(i);
            return false;
        }
        if (covered.intersects(r)) {
            *why = QString("cell %1 overlaps").arg(i);
            return false;
        }
        covered += r;
        area += r.width() * r.height();
    }
    if (area != wall->width() * wall->height()) {
        *why = QString("cells cover %1 of %2 pixels").arg(area).arg(wall->width() * wall->height());
        return false;
    }
    return true;
}

QList<LayoutZone> zonesOf(const QList<QPair<QString, QString>> &specs)
{
    QList<LayoutZone> zones;
    int col = 0;
    for (const auto &spec : specs) {
        LayoutZone z;
        z.left = z.right = col++;
        z.top = z.bottom = 0;
        z.url = spec.first;
        z.acct = spec.second;
        zones << z;
    }
    return zones;
}

bool waitPlaying(const QList<VideoWidget *> &cells, int ms)
{
    return waitEvents(
        [&] {
            for (VideoWidget *c : cells)
                if (!c->getPlayer() || c->getPlayer()->getStats().framesDrawn == 0)
                    return false;
            return true;
        },
        ms);
}

} // namespace

class TestWall : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QTest::qWait(200); }

    void freshWall();
    void modeRects_data();
    void modeRects();
    void unusableLayout_data();
    void unusableLayout();
    void emptyLayout();
    void getWidgetRange();
    void spareCells();
    void reuseByAddress_data();
    void reuseByAddress();
    void stopAndMuteSkipSpare();
    void reportsCellAddress();
    void selectionByClicks();
    void wallFullScreenKeepsPictures();
};

void TestWall::freshWall()
{
    Wall w;
    QVERIFY(w.ready());
    QCOMPARE(w.wall->getRows(), 2);
    QCOMPARE(w.wall->getCols(), 2);
    QCOMPARE(w.wall->getWidgetNums(), 4);
    QString why;
    QVERIFY2(tilesExactly(w.wall, &why), qPrintable(why));
    for (VideoWidget *c : w.cells()) {
        QVERIFY(c->isVisible());
        QCOMPARE(c->parentWidget(), w.wall);
        QVERIFY(c->url.isEmpty());
        QVERIFY(!c->getPlayer());
    }
    QVERIFY(w.wall->getSpareWidgets().isEmpty());
}

void TestWall::modeRects_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("grid");
    QTest::addColumn<int>("count");
    // Rectangles checked exactly, by zone index (empty: tiling only).
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<QList<QRect>>("rects");

    QTest::newRow("6 on 1000 x 600")
        << 6 << QSize(1000, 600) << 3 << 6 << QList<int>{0, 1, 2, 3, 4, 5}
        << QList<QRect>{QRect(QPoint(0, 0), QPoint(665, 399)),
                        QRect(QPoint(666, 0), QPoint(999, 199)),
                        QRect(QPoint(666, 200), QPoint(999, 399)),
                        QRect(QPoint(0, 400), QPoint(332, 599)),
                        QRect(QPoint(333, 400), QPoint(665, 599)),
                        QRect(QPoint(666, 400), QPoint(999, 599))};
    QTest::newRow("1") << 1 << QSize(801, 479) << 1 << 1 << QList<int>{0}
                       << QList<QRect>{QRect(0, 0, 801, 479)};
    QTest::newRow("4 odd size") << 4 << QSize(801, 479) << 2 << 4 << QList<int>{0, 3}
                                << QList<QRect>{QRect(QPoint(0, 0), QPoint(399, 238)),
                                                QRect(QPoint(400, 239), QPoint(800, 478))};
    QTest::newRow("8") << 8 << QSize(1000, 600) << 4 << 8 << QList<int>{0, 3, 7}
                       << QList<QRect>{QRect(QPoint(0, 0), QPoint(749, 449)),
                                       QRect(QPoint(750, 300), QPoint(999, 449)),
                                       QRect(QPoint(750, 450), QPoint(999, 599))};
    QTest::newRow("9") << 9 << QSize(1000, 600) << 3 << 9 << QList<int>{1, 3}
                       << QList<QRect>{QRect(QPoint(333, 0), QPoint(665, 199)),
                                       QRect(QPoint(0, 200), QPoint(332, 399))};
    QTest::newRow("16") << 16 << QSize(1000, 600) << 4 << 16 << QList<int>{5, 15}
                        << QList<QRect>{QRect(QPoint(250, 150), QPoint(499, 299)),
                                        QRect(QPoint(750, 450), QPoint(999, 599))};
    QTest::newRow("25") << 25 << QSize(1000, 600) << 5 << 25 << QList<int>{24}
                        << QList<QRect>{QRect(QPoint(800, 480), QPoint(999, 599))};
    QTest::newRow("unsupported 5 keeps the layout")
        << 5 << QSize(1000, 600) << 2 << 4 << QList<int>() << QList<QRect>();
    QTest::newRow("unsupported 0 keeps the layout")
        << 0 << QSize(1000, 600) << 2 << 4 << QList<int>() << QList<QRect>();
}

void TestWall::modeRects()
{
    QFETCH(int, mode);
    QFETCH(QSize, size);
    QFETCH(int, grid);
    QFETCH(int, count);
    QFETCH(QList<int>, indexes);
    QFETCH(QList<QRect>, rects);

    Wall w(size);
    QVERIFY(w.ready());
    QCOMPARE(w.wall->size(), size);
    w.wall->setLayoutMode(mode);
    QCOMPARE(w.wall->getRows(), grid);
    QCOMPARE(w.wall->getCols(), grid);
    QCOMPARE(w.wall->getWidgetNums(), count);
    int rows = 0, cols = 0;
    QList<LayoutZone> zones;
    w.wall->getLayout(rows, cols, zones);
    for (int i = 0; i < indexes.size(); ++i) {
        QCOMPARE(w.wall->getWidget(indexes[i])->geometry(), rects[i]);
        QCOMPARE(w.wall->getZoneRect(size.width(), size.height(), zones[indexes[i]]), rects[i]);
    }
    QString why;
    QVERIFY2(tilesExactly(w.wall, &why), qPrintable(why));

    // The cells follow the wall's size.
    w.top.resize(size.width() - 101, size.height() - 37);
    QTRY_COMPARE(w.wall->width(), size.width() - 101);
    QVERIFY2(tilesExactly(w.wall, &why), qPrintable(why));
}

void TestWall::unusableLayout_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<QRect>("zone"); // left, top, right, bottom as x1, y1, x2, y2
    QTest::newRow("no rows") << 0 << 3 << QRect(QPoint(0, 0), QPoint(0, 0));
    QTest::newRow("no columns") << 3 << 0 << QRect(QPoint(0, 0), QPoint(0, 0));
    QTest::newRow("negative rows") << -2 << 3 << QRect(QPoint(0, 0), QPoint(0, 0));
    QTest::newRow("right past the grid") << 3 << 3 << QRect(QPoint(1, 0), QPoint(3, 0));
    QTest::newRow("bottom past the grid") << 3 << 3 << QRect(QPoint(0, 1), QPoint(0, 5));
    QTest::newRow("negative left") << 3 << 3 << QRect(QPoint(-1, 0), QPoint(0, 0));
    QTest::newRow("left after right") << 3 << 3 << QRect(QPoint(2, 0), QPoint(1, 0));
}

// A layout altered outside the program never divides by zero or places
// cells off the wall: the wall shows four cells instead.
void TestWall::unusableLayout()
{
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(QRect, zone);
    Wall w;
    QVERIFY(w.ready());
    w.wall->setLayoutMode(9);

    QList<LayoutZone> zones;
    WidgetManager::addZone(zones, 0, 0, 0, 0);
    LayoutZone bad;
    bad.left = zone.left();
    bad.top = zone.top();
    bad.right = zone.right();
    bad.bottom = zone.bottom();
    zones << bad;
    w.wall->setLayout(rows, cols, zones, false);

    QCOMPARE(w.wall->getRows(), 2);
    QCOMPARE(w.wall->getCols(), 2);
    QCOMPARE(w.wall->getWidgetNums(), 4);
    QString why;
    QVERIFY2(tilesExactly(w.wall, &why), qPrintable(why));
}

// No zones: an empty wall; playing cells wait as spares for the next layout.
void TestWall::emptyLayout()
{
    Wall w;
    QVERIFY(w.ready());
    const QString url = srtUrl(freeUdpPort(), "kept");
    VideoWidget *playing = w.wall->getWidget(2);
    playing->setMediaInfo(url, QString(), QString());

    QList<LayoutZone> none;
    w.wall->setLayout(3, 3, none, false);
    QCOMPARE(w.wall->getWidgetNums(), 0);
    QCOMPARE(w.wall->getSpareWidgets(), QList<VideoWidget *>{playing});
    QVERIFY(!playing->isVisible());
    QCOMPARE(w.wall->findChildren<VideoWidget *>().size(), 1);

    w.wall->setLayoutMode(1);
    QCOMPARE(w.wall->getWidget(0), playing);
    QVERIFY(playing->isVisible());
    QCOMPARE(playing->url, url);
    QVERIFY(w.wall->getSpareWidgets().isEmpty());
}

void TestWall::getWidgetRange()
{
    Wall w;
    QVERIFY(w.ready());
    QVERIFY(w.wall->getWidget(0));
    QVERIFY(w.wall->getWidget(3));
    QVERIFY(!w.wall->getWidget(w.wall->getWidgetNums()));
    QVERIFY(!w.wall->getWidget(-1));
    QCOMPARE(w.wall->getIdleWidget(), w.wall->getWidget(0));
    w.wall->getWidget(0)->setMediaInfo(srtUrl(freeUdpPort()), QString(), QString());
    QCOMPARE(w.wall->getIdleWidget(), w.wall->getWidget(1));
}

// 16 playing cells, then 1, then 16 again: the same cells with the same
// players in the same places, and no new connection.
void TestWall::spareCells()
{
    SrtTestListener listener;
    QVERIFY(listener.start(WALL_MEDIA));
    Wall w(QSize(960, 540));
    QVERIFY(w.ready());
    w.wall->setLayoutMode(16);
    QList<VideoWidget *> cells = w.cells();
    for (int i = 0; i < cells.size(); ++i)
        cells[i]->setMediaInfo(srtUrl(listener.port(), QString("c%1").arg(i)), QString(), QString());
    QVERIFY(waitPlaying(cells, 30000));
    QList<CSrtPlayer *> players;
    for (VideoWidget *c : cells)
        players << c->getPlayer();
    QCOMPARE(listener.connectionCount(), 16);

    w.wall->setLayoutMode(1);
    QCOMPARE(w.wall->getWidget(0), cells[0]);
    QVERIFY(cells[0]->isVisible());
    QCOMPARE(w.wall->getSpareWidgets(), cells.mid(1));
    for (VideoWidget *c : cells.mid(1))
        QVERIFY(!c->isVisible());

    // Hidden cells go on receiving and decoding.
    QList<quint64> decoded;
    for (VideoWidget *c : cells)
        decoded << c->getPlayer()->getStats().framesDecoded;
    QTest::qWait(1500);
    for (int i = 0; i < cells.size(); ++i)
        QVERIFY2(cells[i]->getPlayer()->getStats().framesDecoded > decoded[i],
                 qPrintable(QString("cell %1 stalled").arg(i)));

    w.wall->setLayoutMode(6);
    QCOMPARE(w.cells(), cells.mid(0, 6));
    w.wall->setLayoutMode(16);
    QCOMPARE(w.cells(), cells);
    QString why;
    QVERIFY2(tilesExactly(w.wall, &why), qPrintable(why));
    for (int i = 0; i < cells.size(); ++i) {
        QCOMPARE(cells[i]->getPlayer(), players[i]);
        QVERIFY(cells[i]->isVisible());
    }
    QCOMPARE(listener.connectionCount(), 16);

    // Cells 1 and 3 of four playing, 2 and 4 empty; then nine cells.
    w.wall->closeAll();
    w.wall->setLayoutMode(4);
    QVERIFY(w.wall->getSpareWidgets().isEmpty());
    QList<QPointer<VideoWidget>> four;
    for (VideoWidget *c : w.cells())
        four << c;
    four[0]->setMediaInfo(srtUrl(listener.port(), "one"), QString(), QString());
    four[2]->setMediaInfo(srtUrl(listener.port(), "three"), QString(), QString());
    w.wall->setLayoutMode(9);
    QCOMPARE(w.wall->getWidget(0), four[0].data());
    QCOMPARE(w.wall->getWidget(1), four[2].data());
    QVERIFY(!four[1] && !four[3]);
    for (int i = 2; i < 9; ++i) {
        VideoWidget *c = w.wall->getWidget(i);
        QVERIFY(c->url.isEmpty());
        QVERIFY(c->isVisible());
    }
    // The empty cells of the old layout are gone.
    QCOMPARE(w.wall->findChildren<VideoWidget *>().size(), 9);
}

void TestWall::reuseByAddress_data()
{
    QTest::addColumn<bool>("bFirst");
    QTest::newRow("zones B, A") << true;
    QTest::newRow("zones A, B") << false;
}

// A wall with one cell playing B gets a layout of two zones. B first: that
// zone reuses the cell, A gets a new cell. A first: A's zone takes the spare
// cell, which goes on showing B, and B's zone gets a new cell playing B.
void TestWall::reuseByAddress()
{
    QFETCH(bool, bFirst);
    SrtTestListener listener;
    QVERIFY(listener.start(WALL_MEDIA));
    Wall w;
    QVERIFY(w.ready());
    const QString a = srtUrl(listener.port(), "A"), b = srtUrl(listener.port(), "B");
    QList<LayoutZone> one = zonesOf({{b, "userB"}});
    w.wall->setLayout(1, 1, one, false);
    VideoWidget *cellB = w.wall->getWidget(0);
    QCOMPARE(cellB->url, b);
    QCOMPARE(cellB->acct, QString("userB"));
    QVERIFY(waitPlaying({cellB}, 10000));
    CSrtPlayer *playerB = cellB->getPlayer();

    QList<LayoutZone> two = bFirst ? zonesOf({{b, "other"}, {a, "userA"}})
                                   : zonesOf({{a, "userA"}, {b, "other"}});
    w.wall->setLayout(1, 2, two, false);
    QCOMPARE(w.wall->getWidget(0), cellB);
    QCOMPARE(cellB->getPlayer(), playerB); // not reconnected
    QCOMPARE(cellB->url, b);
    QCOMPARE(cellB->acct, QString("userB")); // the cell keeps its own values
    VideoWidget *fresh = w.wall->getWidget(1);
    QVERIFY(fresh != cellB);
    QCOMPARE(fresh->url, bFirst ? a : b);
    QCOMPARE(fresh->acct, bFirst ? QString("userA") : QString("other"));
    QVERIFY(waitEvents([&] { return listener.connectionCount() >= 2; }, 5000));
    QCOMPARE(QString::fromStdString(listener.lastStreamId()), bFirst ? QString("A") : QString("B"));
    QVERIFY(waitPlaying({cellB, fresh}, 10000));
}

// Stop all and mute all act on the wall's cells, not on spare ones.
void TestWall::stopAndMuteSkipSpare()
{
    SrtTestListener listener;
    QVERIFY(listener.start(WALL_MEDIA));
    Wall w;
    QVERIFY(w.ready());
    VideoWidget *shown = w.wall->getWidget(0);
    VideoWidget *spare = w.wall->getWidget(1);
    shown->setMediaInfo(srtUrl(listener.port(), "shown"), QString(), QString());
    spare->setMediaInfo(srtUrl(listener.port(), "spare"), QString(), QString());
    QVERIFY(waitPlaying({shown, spare}, 10000));
    w.wall->setLayoutMode(1);
    QCOMPARE(w.wall->getSpareWidgets(), QList<VideoWidget *>{spare});

    w.wall->muteAll();
    QVERIFY(shown->isMuted());
    QVERIFY(!spare->isMuted());

    w.wall->closeAll();
    QVERIFY(shown->url.isEmpty());
    QVERIFY(!shown->getPlayer());
    QVERIFY(!spare->url.isEmpty());
    QVERIFY(spare->getPlayer());
    QTest::qWait(500);
    QCOMPARE(listener.activeConnections(), 1);
    QVERIFY(waitPlaying({spare}, 3000));
}

// The reported layout carries what each cell plays now.
void TestWall::reportsCellAddress()
{
    Wall w;
    QVERIFY(w.ready());
    QList<LayoutZone> zones = zonesOf({{srtUrl(freeUdpPort(), "old"), "u1"}, {QString(), ""}});
    zones[0].pass = "p1";
    w.wall->setLayout(1, 2, zones, false);
    const QString next = srtUrl(freeUdpPort(), "new");
    w.wall->getWidget(0)->setMediaInfo(next, "u2", "p2");
    w.wall->getWidget(1)->setMediaInfo(QString(), QString(), QString());

    int rows = 0, cols = 0;
    QList<LayoutZone> out;
    w.wall->getLayout(rows, cols, out);
    QCOMPARE(rows, 1);
    QCOMPARE(cols, 2);
    QCOMPARE(out.size(), 2);
    QCOMPARE(out[0].url, next);
    QCOMPARE(out[0].acct, QString("u2"));
    QCOMPARE(out[0].pass, QString("p2"));
    QCOMPARE(out[0].left, 0);
    QCOMPARE(out[1].left, 1);
    QVERIFY(out[1].url.isEmpty());
}

// Real clicks move the one selection and its frame colour.
void TestWall::selectionByClicks()
{
    Wall w(QSize(800, 480), kPointerArea);
    QVERIFY(w.ready());
    VideoWidget *first = w.wall->getWidget(0);
    VideoWidget *second = w.wall->getWidget(1);
    // Away from the middle, where the control bar's play button would take
    // the click.
    auto click = [](VideoWidget *c) { return uitest::clickOn(c, QPoint(30, 30)); };
    auto frame = [](VideoWidget *c) {
        return walltest::grabScreen(c, QRect(0, 0, 1, 1)).pixelColor(0, 0).rgb() & 0xffffff;
    };
    const QRgb purple = qRgb(170, 85, 255) & 0xffffff, grey = qRgb(20, 20, 20) & 0xffffff;
    // An exposed window is not yet a painted one on a busy machine.
    QTRY_COMPARE(frame(first), grey);

    QVERIFY(click(first));
    QTRY_VERIFY_WITH_TIMEOUT(first->isSelected(), 3000);
    QCOMPARE(w.wall->getSelectedWidget(), first);
    QTRY_COMPARE(frame(first), purple);

    QTest::qWait(500); // not a double click
    QVERIFY(click(second));
    QTRY_VERIFY_WITH_TIMEOUT(second->isSelected(), 3000);
    QVERIFY(!first->isSelected());
    QTRY_COMPARE(frame(first), grey);
    QTRY_COMPARE(frame(second), purple);

    QSignalSpy again(second, &VideoWidget::widgetSelecting);
    QTest::qWait(500);
    QVERIFY(click(second));
    QTest::qWait(500);
    QCOMPARE(again.count(), 0); // already selected: nothing to tell the wall
    QCOMPARE(w.wall->getSelectedWidget(), second);
    QVERIFY(!first->isSelected());
}

// The main window's wall full screen takes the wall's container out to a
// maximised window of its own and back: the cells go on showing their
// streams, and a double click on a cell meanwhile changes nothing.
void TestWall::wallFullScreenKeepsPictures()
{
    SrtTestListener listener;
    QVERIFY(listener.start(WALL_MEDIA));
    walltest::TopWindow top;
    top.setGeometry(QRect(kPointerArea, QSize(800, 450)));
    auto *topLayout = new QVBoxLayout(&top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    auto *container = new QWidget(&top);
    auto *inner = new QVBoxLayout(container);
    inner->setContentsMargins(0, 0, 0, 0);
    auto *wall = new WidgetManager(container);
    inner->addWidget(wall);
    topLayout->addWidget(container);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QTest::qWait(200);
    QVERIFY(walltest::parkPointer());

    QList<VideoWidget *> playing{wall->getWidget(0), wall->getWidget(1)};
    for (VideoWidget *c : playing)
        c->setMediaInfo(srtUrl(listener.port()), QString(), QString());
    auto picturesShown = [&] {
        return waitEvents(
            [&] {
                for (VideoWidget *c : playing)
                    if (barsMatching(walltest::grabScreen(c->getVideoSurface())) != 7)
                        return false;
                return true;
            },
            10000);
    };
    QVERIFY(picturesShown());

    topLayout->removeWidget(container);
    container->setParent(nullptr);
    container->setWindowFlags(Qt::FramelessWindowHint);
    container->showMaximized();
    top.hide();
    QVERIFY(QTest::qWaitForWindowExposed(container));
    QTRY_VERIFY_WITH_TIMEOUT(container->isMaximized(), 3000);
    QVERIFY(picturesShown());

    VideoWidget *cell = playing[0];
    QVERIFY(!cell->canMaximized());
    QVERIFY(uitest::clickOn(cell, QPoint(30, 30), 1, 2));
    QTest::qWait(700);
    QVERIFY(!cell->isInFullScreen());
    QCOMPARE(cell->parentWidget(), wall);

    top.show();
    container->setParent(&top);
    topLayout->addWidget(container);
    container->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QVERIFY(walltest::parkPointer());
    QVERIFY(picturesShown());
    QCOMPARE(listener.activeConnections(), 2);
}

WALL_TEST_MAIN(TestWall)
#include "tst_wall.moc"
