// The custom layout editor: drawing zones with the mouse on the shown
// canvas, its context menu through the window system, dropping text on a
// zone, and the dialog around it.
//
// Runs inside scripts/test-env (Xvfb with a window manager). The canvas is
// 640 x 360 on the default 9 x 16 grid, so every cell is 40 x 40 pixels.
#include "CustomLayoutWidget.h"
#include "ZoneConfig.h"

#include "layout_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

using ZoneRects = QList<QRect>; // cells: left/top to right/bottom, inclusive
using Path = QList<QPoint>;

namespace {

// Valid only while the editor has its default grid. Tests that change the grid, or that use the
// dialog, work out pixel positions from getGridRect or from the current row and column counts
// instead.
const int CELL = 40;

// Takes the column first, then the row: cellCenter(3, 2) is pixel (140, 100). The centre lies 20
// pixels from each cell border, so a small offset does not move the point into a neighbouring
// cell.
QPoint cellCenter(int col, int row)
{
    return QPoint(col * CELL + CELL / 2, row * CELL + CELL / 2);
}

// The order is left, right, top, bottom, as in LayoutZone, not the x, y, width, height of QRect.
// Built from two corner points, the rectangle includes both: cells(1, 3, 1, 2) is 3 wide and 2
// high, and right() gives 3 back.
QRect cells(int left, int right, int top, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Keeps the order of getZoneList, so comparing two results checks the order of the zones as well
// as their extents.
ZoneRects zoneRects(const ZoneConfig &editor)
{
    ZoneRects out;
    for (const LayoutZone &z : editor.getZoneList())
        out << cells(z.left, z.right, z.top, z.bottom);
    return out;
}

// Press at the first point, move through the others with the button held,
// release at the last. The events enter through the widget's window, as the
// platform's would. The canvas never sits at its window's origin: QTest
// reads a point (0, 0) as "the middle".
void drawPath(QWidget *w, const Path &path, Qt::MouseButton button = Qt::LeftButton)
{
    // windowHandle() is null until the native window exists, so the widget's window must have been
    // shown before a path is drawn.
    QWindow *window = w->window()->windowHandle();
    auto at = [w](const QPoint &p) { return w->mapTo(w->window(), p); };
    Q_ASSERT(!at(QPoint(0, 0)).isNull());
    // A path needs at least one point. With exactly one, the loop below does not run and the press
    // and release land on the same pixel, which makes a plain click.
    QTest::mousePress(window, button, Qt::NoModifier, at(path.first()));
    for (int i = 1; i < path.size(); ++i)
        QTest::mouseMove(window, at(path.at(i)));
    QTest::mouseRelease(window, button, Qt::NoModifier, at(path.last()));
}

// A zone drawn from the centre of its first cell to the centre of its last.
void drawZone(QWidget *w, const QRect &c)
{
    // For a single-cell rectangle both points would be the same pixel. The tests that want one
    // cell call drawPath with a one-pixel move instead.
    drawPath(w, {cellCenter(c.left(), c.top()), cellCenter(c.right(), c.bottom())});
}

// Blocks without running this program's event loop, so the events it causes are still queued when
// it returns. Callers then use QTRY_COMPARE, qWait or qWaitFor to let them arrive. A tool that
// cannot be started, takes over ten seconds, crashes or exits with a non-zero code gives false.
bool xdotool(const QStringList &args)
{
    QProcess p;
    p.start("xdotool", args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// xdotool's --sync waits for the pointer to move, so it would wait forever
// when the pointer is already there.
bool pointerTo(const QPoint &global)
{
    // The answer holds lines such as "X=140". The line end is part of the searched text, so a
    // wanted X=14 does not match X=140. If the query fails, the pointer is simply moved.
    QProcess where;
    where.start("xdotool", {"getmouselocation", "--shell"});
    if (where.waitForFinished(10000)) {
        const QString out = QString::fromLatin1(where.readAllStandardOutput());
        if (out.contains(QStringLiteral("X=%1\n").arg(global.x()))
            && out.contains(QStringLiteral("Y=%1\n").arg(global.y())))
            return true;
    }
    return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

// Offers `mime` at `at` as a drag would and drops it when the drag was
// taken; whether it was.
bool dropOn(QWidget *w, const QPoint &at, const QMimeData &mime)
{
    // Both events go straight to the widget and are handled before sendEvent returns, so the
    // result can be read at once. They hold a pointer to the caller's mime data, which must
    // outlive the call.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
    return drop.isAccepted();
}

QColor pixel(const QImage &image, const QPoint &p)
{
    return image.pixelColor(p);
}

// Another application to drag text from: a small window that starts a
// drag of $LAYOUT_DRAG_SOURCE as plain text when pressed. It prints its
// global geometry once shown and ends when the drag is over.
class DragSource : public QWidget
{
public:
    explicit DragSource(const QString &text) : m_sText(text) {}

protected:
    // drag->exec runs its own loop and returns only when the drag has ended, so the line printed
    // below reports the final outcome. The drag object takes ownership of the mime data.
    void mousePressEvent(QMouseEvent *) override
    {
        auto *drag = new QDrag(this);
        auto *mime = new QMimeData;
        mime->setText(m_sText);
        drag->setMimeData(mime);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        // A taken copy prints "dropped 1", since Qt::CopyAction is 1, and a lost drag prints
        // "dropped 0". The parent test searches for the first. Standard output is a pipe there and
        // would be buffered, hence the flush.
        printf("dropped %d\n", int(action));
        fflush(stdout);
        // The target fetches the text only after the drop: stay its owner.
        // A lost drag leaves the source up for the test's next attempt.
        if (action != Qt::IgnoreAction)
            QTimer::singleShot(3000, qApp, &QCoreApplication::quit);
    }

private:
    QString m_sText;
};

// The second role of this executable: dropTextFromAnotherApplication starts it again with
// LAYOUT_DRAG_SOURCE set. It announces itself with one line, "ready X Y", giving the global point
// to press, and exits with 2 if its window never appears.
int dragSourceMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    DragSource source(qEnvironmentVariable("LAYOUT_DRAG_SOURCE"));
    source.setWindowFlag(Qt::WindowStaysOnTopHint);
    source.setFixedSize(120, 80);
    // The editor's window is placed at x 100 and is 660 wide, so it ends near x 760. Starting at
    // 900 keeps the source clear of the drop target.
    source.move(900, 100);
    source.show();
    if (!QTest::qWaitForWindowExposed(&source))
        return 2;
    const QPoint c = source.mapToGlobal(source.rect().center());
    printf("ready %d %d\n", c.x(), c.y());
    fflush(stdout);
    // An upper limit on the life of this process, for the case that no drag is ever taken. After a
    // taken drag the shorter timer in mousePressEvent ends it first.
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}

// Runs xdotool while this program keeps answering the window system (a
// drag target must reply to the source during the drag).
bool xdotoolSpinning(const QStringList &args)
{
    // Polls instead of blocking: each qWait handles pending events for 10 ms, and 1000 rounds give
    // the tool about ten seconds. A process still running after that counts as a failure.
    QProcess p;
    p.start("xdotool", args);
    if (!p.waitForStarted(5000))
        return false;
    for (int i = 0; i < 1000 && p.state() != QProcess::NotRunning; ++i)
        QTest::qWait(10);
    return p.state() == QProcess::NotRunning && p.exitCode() == 0;
}

} // namespace

// Test data columns are stored as QVariant, so Path must be known to Qt's meta-type system before
// addColumn and QFETCH use it. The macro has to stand at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Path)

class TestLayoutEditor : public QObject
{
    Q_OBJECT

private:
    // Built anew by init() and destroyed by cleanup() around each test function and each data row,
    // so zones drawn in one row cannot leak into the next.
    std::unique_ptr<QWidget> m_pWindow;
    ZoneConfig *m_pEditor = nullptr; /* owned by m_pWindow */

    ZoneConfig *editor() { return m_pEditor; }

private slots:
    void init()
    {
        m_pWindow = std::make_unique<QWidget>();
        // Above the windows of tests running beside this one: the real
        // pointer must land here.
        m_pWindow->setWindowFlag(Qt::WindowStaysOnTopHint);
        // The editor's 640 x 360 plus a margin of 10 on every side. The margin keeps the editor's
        // pixel (0, 0) off the window's origin, as drawPath requires, and leaves room for a drag
        // past the edge: editor pixel (645, 365) is window pixel (655, 375), still inside.
        m_pWindow->setFixedSize(660, 380);
        m_pEditor = new ZoneConfig(m_pWindow.get());
        m_pEditor->setGeometry(10, 10, 640, 360);
        m_pWindow->move(100, 100);
        m_pWindow->show();
        // A loaded machine's window manager may take longer than Qt's
        // default five seconds to map it.
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow.get(), 30000));
    }

    void cleanup()
    {
        // Deleting the window deletes the editor as its child, so the raw pointer is cleared as
        // well. QtTest calls this after a failed row too.
        m_pWindow.reset();
        m_pEditor = nullptr;
    }

    void drawing_data()
    {
        QTest::addColumn<ZoneRects>("before");
        QTest::addColumn<Path>("path");
        // Carried as a plain int and cast back to Qt::MouseButton in drawing().
        QTest::addColumn<int>("button");
        QTest::addColumn<ZoneRects>("after");

        const int left = Qt::LeftButton;
        QTest::newRow("drag over three by two cells")
            << ZoneRects() << Path{cellCenter(1, 1), cellCenter(2, 2), cellCenter(3, 2)} << left
            << ZoneRects{cells(1, 3, 1, 2)};
        // The press is at the bottom right and the release at the top left, yet the stored zone
        // must still have left <= right and top <= bottom.
        QTest::newRow("drag up and to the left")
            << ZoneRects() << Path{cellCenter(5, 4), cellCenter(3, 2)} << left
            << ZoneRects{cells(3, 5, 2, 4)};
        QTest::newRow("click without a move adds nothing")
            << ZoneRects() << Path{cellCenter(2, 2)} << left << ZoneRects();
        // Both points fall in column 100 / 40 = 2 and row 2, so a movement inside one cell is
        // enough to make a zone of that cell.
        QTest::newRow("one-pixel move adds one cell")
            << ZoneRects() << Path{QPoint(100, 100), QPoint(101, 100)} << left
            << ZoneRects{cells(2, 2, 2, 2)};
        QTest::newRow("press at pixel 0,0 starts nothing")
            << ZoneRects() << Path{QPoint(0, 0), cellCenter(2, 2)} << left << ZoneRects();
        // The last point is five pixels outside the canvas. Dividing by 40 would give column 16
        // and row 9, one beyond the last of each, so the zone has to end at column 15 and row 8.
        QTest::newRow("drag past the edge is clamped to the grid")
            << ZoneRects() << Path{cellCenter(14, 7), QPoint(645, 365)} << left
            << ZoneRects{cells(14, 15, 7, 8)};
        QTest::newRow("right button draws nothing")
            << ZoneRects() << Path{cellCenter(1, 1), cellCenter(3, 3)} << int(Qt::RightButton)
            << ZoneRects();
        QTest::newRow("second zone beside the first")
            << ZoneRects{cells(0, 1, 0, 1)} << Path{cellCenter(2, 0), cellCenter(3, 1)} << left
            << ZoneRects{cells(0, 1, 0, 1), cells(2, 3, 0, 1)};
        QTest::newRow("press inside a zone draws nothing")
            << ZoneRects{cells(2, 4, 2, 4)} << Path{cellCenter(3, 3), cellCenter(6, 6)} << left
            << ZoneRects{cells(2, 4, 2, 4)};
        // The zone's pixels end at x 198; grown by one pixel it reaches 199.
        QTest::newRow("press on the pixel beside a zone draws nothing")
            << ZoneRects{cells(2, 4, 2, 4)} << Path{QPoint(199, 100), cellCenter(7, 3)} << left
            << ZoneRects{cells(2, 4, 2, 4)};
        // x 200 is the first pixel of column 5 (200 / 40) and y 100 lies in row 2. With the end in
        // column 7, row 3, the new zone is columns 5 to 7 and rows 2 to 3, directly beside the old
        // one.
        QTest::newRow("press one pixel further starts a zone")
            << ZoneRects{cells(2, 4, 2, 4)} << Path{QPoint(200, 100), cellCenter(7, 3)} << left
            << ZoneRects{cells(2, 4, 2, 4), cells(5, 7, 2, 3)};
        // At column 4 the extent is 2 to 4 and still free. From column 6 on it would include the
        // occupied column 5, so those moves are ignored and the release stores the extent reached
        // before them.
        QTest::newRow("drag across a zone stops before it")
            << ZoneRects{cells(5, 5, 0, 8)}
            << Path{cellCenter(2, 3), cellCenter(4, 3), cellCenter(6, 3), cellCenter(8, 3)} << left
            << ZoneRects{cells(5, 5, 0, 8), cells(2, 4, 3, 3)};
        // The first move gives columns 7 to 9 and rows 3 to 5. The second would give columns 3 to
        // 9 and rows 1 to 3, which crosses column 5, so the first extent is what remains.
        QTest::newRow("drag from the right across a zone")
            << ZoneRects{cells(5, 5, 0, 8)}
            << Path{cellCenter(9, 3), cellCenter(7, 5), cellCenter(3, 1)} << left
            << ZoneRects{cells(5, 5, 0, 8), cells(7, 9, 3, 5)};
        // Neither the start nor the end cell is occupied here. After the first move the extent is
        // columns 2 to 3 and rows 2 to 6. Stretching it to column 6 would enclose the zone at 4 to
        // 5, so the whole rectangle has to be tested, not just the cell under the pointer.
        QTest::newRow("drag around a zone corner keeps the last free extent")
            << ZoneRects{cells(4, 5, 4, 5)}
            << Path{cellCenter(2, 2), cellCenter(3, 6), cellCenter(6, 6)} << left
            << ZoneRects{cells(4, 5, 4, 5), cells(2, 3, 2, 6)};
    }

    void drawing()
    {
        QFETCH(ZoneRects, before);
        QFETCH(Path, path);
        QFETCH(int, button);
        QFETCH(ZoneRects, after);

        for (const QRect &c : before)
            drawZone(editor(), c);
        // Checks the starting zones on their own, so a failure in the set-up is not mistaken for a
        // failure of the path under test.
        QCOMPARE(zoneRects(*editor()), before);

        drawPath(editor(), path, Qt::MouseButton(button));
        QCOMPARE(zoneRects(*editor()), after);
        // Drawing sets the extent only; address, account and password start out empty.
        for (const LayoutZone &z : editor()->getZoneList()) {
            QVERIFY(z.url.isEmpty());
            QVERIFY(z.acct.isEmpty());
            QVERIFY(z.pass.isEmpty());
        }
    }

    // The same drag with the real pointer: moves reach the canvas through
    // the window system with the button held.
    void drawingWithTheRealPointer()
    {
        QVERIFY(pointerTo(editor()->mapToGlobal(cellCenter(1, 1))));
        QVERIFY(xdotool({"mousedown", "1"}));
        QVERIFY(pointerTo(editor()->mapToGlobal(cellCenter(2, 2))));
        QVERIFY(pointerTo(editor()->mapToGlobal(cellCenter(4, 3))));
        // The moves above were made while this program was blocked in xdotool. The wait lets the
        // editor handle them while the button is still down.
        QTest::qWait(100);
        QVERIFY(xdotool({"mouseup", "1"}));
        QTRY_COMPARE(zoneRects(*editor()), ZoneRects{cells(1, 4, 1, 3)});

        // Moves without a button held (mouse tracking) draw nothing.
        QVERIFY(pointerTo(editor()->mapToGlobal(cellCenter(8, 1))));
        QVERIFY(pointerTo(editor()->mapToGlobal(cellCenter(10, 3))));
        QTest::qWait(100);
        // The expected value already holds before the moves, so a retrying comparison would pass
        // at once and prove nothing. The fixed wait before it gives an unwanted zone time to
        // appear.
        QCOMPARE(zoneRects(*editor()), ZoneRects{cells(1, 4, 1, 3)});
    }

    void painting()
    {
        drawZone(editor(), cells(1, 2, 1, 1));
        // A drag in progress is drawn as well.
        QWindow *window = m_pWindow->windowHandle();
        // These are window coordinates, hence the added (10, 10), the editor's position in its
        // window. The press is in cell (5, 5) and the move goes to (6, 5).
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, cellCenter(5, 5) + QPoint(10, 10));
        QTest::mouseMove(window, cellCenter(6, 5) + QPoint(10, 10));
        // Taken between press and release, so the picture holds the finished zone and the preview
        // of the unfinished one. The release afterwards just ends the drag and cannot change the
        // image.
        const QImage image = editor()->grab().toImage();
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, cellCenter(6, 5) + QPoint(10, 10));

        const QColor zoneColor(0, 0, 32);
        QCOMPARE(pixel(image, cellCenter(1, 1)), zoneColor);
        QCOMPARE(pixel(image, cellCenter(2, 1)), zoneColor);
        // x 80 is the border between columns 1 and 2, where a grid line would run if the zone did
        // not cover it.
        QCOMPARE(pixel(image, QPoint(80, 60)), zoneColor); // no grid line inside a zone
        QCOMPARE(pixel(image, cellCenter(6, 5)), zoneColor); // the preview
        QCOMPARE(pixel(image, cellCenter(3, 1)), QColor(Qt::black));
        QCOMPARE(pixel(image, cellCenter(8, 8)), QColor(Qt::black));

        // Dotted grey grid lines on the free cells, and on the last column.
        auto hasGridDots = [&image](int x0, int y0, int dx, int dy) {
            // A dotted line has gaps, so a single pixel could miss it. Twenty neighbouring pixels
            // along the line are tried and one in the grid colour is enough.
            for (int i = 0; i < 20; ++i) {
                if (image.pixelColor(x0 + i * dx, y0 + i * dy) == QColor(64, 64, 64))
                    return true;
            }
            return false;
        };
        // x 320 is the left border of column 8 and y 120 below is the top border of row 3. x 639
        // and y 359 are the last pixels of the canvas: the closing lines would otherwise fall on
        // 640 and 360, outside it.
        QVERIFY(hasGridDots(320, 200, 0, 1));
        QVERIFY(hasGridDots(639, 200, 0, 1));
        QVERIFY(hasGridDots(500, 120, 1, 0));
        QVERIFY(hasGridDots(500, 359, 1, 0));
    }

    void gridSize_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        // True when the new size is taken, which also discards the zones. False means that both
        // the 9 x 16 grid and the zone stay, either because the size is the same or because it is
        // outside 1 to 64.
        QTest::addColumn<bool>("cleared");
        QTest::newRow("more rows") << 10 << 16 << true;
        QTest::newRow("fewer columns") << 9 << 4 << true;
        QTest::newRow("64 x 64") << 64 << 64 << true;
        QTest::newRow("same size keeps the zones") << 9 << 16 << false;
        QTest::newRow("negative rows ignored") << -1 << 16 << false;
        QTest::newRow("zero columns ignored") << 9 << 0 << false;
        QTest::newRow("beyond 64 ignored") << 65 << 16 << false;
    }

    void gridSize()
    {
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(bool, cleared);

        drawZone(editor(), cells(0, 1, 0, 1));
        editor()->setGridSize(rows, cols);
        QCOMPARE(editor()->getZoneList().isEmpty(), cleared);
        QCOMPARE(editor()->getGridRows(), cleared ? rows : 9);
        QCOMPARE(editor()->getGridCols(), cleared ? cols : 16);

        // The freed cells can be drawn again, and the new grid is used.
        const int cw = 640 / editor()->getGridCols();
        const int rh = 360 / editor()->getGridRows();
        // A one-pixel move near the middle of the top left cell. On a 64 x 64 grid cw is 10 and rh
        // is 5, giving (6, 3) to (7, 3), inside cell (0, 0). After a taken resize this adds a
        // one-cell zone; otherwise the press hits the zone that was kept and adds nothing.
        drawPath(editor(), {QPoint(cw / 2 + 1, rh / 2 + 1), QPoint(cw / 2 + 2, rh / 2 + 1)});
        QCOMPARE(zoneRects(*editor()), ZoneRects{cleared ? cells(0, 0, 0, 0) : cells(0, 1, 0, 1)});
    }

    // Right click through the window system; the menu is read and, when
    // asked, one of its entries clicked with the real pointer.
    void contextMenu_data()
    {
        QTest::addColumn<ZoneRects>("before");
        QTest::addColumn<QPoint>("at");
        // An empty list means that no menu may appear at all. An empty "choose" means that the
        // menu is read and then closed without an entry being picked.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("choose");
        QTest::addColumn<ZoneRects>("after");

        const ZoneRects two{cells(0, 1, 0, 1), cells(3, 4, 3, 4)};
        QTest::newRow("no zones: no menu")
            << ZoneRects() << cellCenter(3, 3) << QStringList() << QString() << ZoneRects();
        QTest::newRow("empty space: clear only")
            << two << cellCenter(8, 6) << QStringList{"Clear Zones"} << "Clear Zones" << ZoneRects();
        QTest::newRow("on a zone: delete it")
            << two << cellCenter(4, 4) << QStringList{"Del Zone", "Clear Zones"} << "Del Zone"
            << ZoneRects{cells(0, 1, 0, 1)};
        QTest::newRow("on a zone: clear all")
            << two << cellCenter(1, 0) << QStringList{"Del Zone", "Clear Zones"} << "Clear Zones"
            << ZoneRects();
        QTest::newRow("menu dismissed")
            << two << cellCenter(0, 0) << QStringList{"Del Zone", "Clear Zones"} << QString()
            << two;
    }

    void contextMenu()
    {
        QFETCH(ZoneRects, before);
        QFETCH(QPoint, at);
        QFETCH(QStringList, entries);
        QFETCH(QString, choose);
        QFETCH(ZoneRects, after);

        for (const QRect &c : before)
            drawZone(editor(), c);

        // The menu runs its own loop: it is read and answered from inside it.
        QStringList seen;
        bool menuShown = false;
        bool parentOk = false;
        // Becomes null by itself when the menu is destroyed, which is how the test sees that the
        // editor does not keep the menu after the request.
        QPointer<QMenu> menu;
        // Declared after the variables its handler refers to, so it is destroyed before them and
        // cannot fire into dead locals when a failed check leaves the function early.
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&] {
            auto *m = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // The timer keeps firing every 20 ms while the menu is open, so menuShown makes sure
            // the menu is read and answered once.
            if (!m || !m->isVisible() || menuShown)
                return;
            menuShown = true;
            menu = m;
            parentOk = m->parentWidget() == editor();
            QAction *target = nullptr;
            for (QAction *a : m->actions()) {
                seen << a->text();
                if (a->text() == choose)
                    target = a;
            }
            // The real click is queued while xdotool blocks here, and the menu's own loop handles
            // it after this handler returns. With an empty "choose" no entry matches, and closing
            // the menu lets that loop end.
            if (target) {
                pointerTo(m->mapToGlobal(m->actionGeometry(target).center()));
                xdotool({"click", "1"});
            } else {
                m->close();
            }
        });
        poll.start();

        QVERIFY(pointerTo(editor()->mapToGlobal(at)));
        QVERIFY(xdotool({"click", "3"}));
        if (entries.isEmpty()) {
            // Gives the poll timer about twenty chances to see a menu that should not exist.
            QTest::qWait(400);
            QVERIFY(!menuShown);
        } else {
            /* A window another test maps at that moment can take the focus
             * and close the popup before it is read: click again then. */
            for (int attempt = 0; attempt < 3 && !menuShown; attempt++) {
                if (attempt > 0) {
                    QVERIFY(pointerTo(editor()->mapToGlobal(at)));
                    QVERIFY(xdotool({"click", "3"}));
                }
                // The right click is handled inside this wait. The menu's loop then runs nested in
                // it, with the poll timer reading and answering the menu, before the wait sees
                // menuShown.
                QTest::qWaitFor([&] { return menuShown; }, 3000);
            }
            QVERIFY(menuShown);
            QCOMPARE(seen, entries);
            QVERIFY(parentOk);
            // The menu lives only for its own request.
            QTRY_VERIFY(menu.isNull());
        }
        QCOMPARE(zoneRects(*editor()), after);

        // The cells of removed zones are free again.
        const QPoint cell(at.x() / CELL, at.y() / CELL);
        const bool free = std::none_of(after.begin(), after.end(),
                                       [&](const QRect &c) { return c.contains(cell); });
        // Draws in the clicked cell to see whether it is free. After "Del Zone" at pixel (180,
        // 180), cell (4, 4) is free and the count goes from 1 to 2. After a dismissed menu on cell
        // (0, 0) the cell is still occupied and the count stays at 2.
        drawPath(editor(), {at, at + QPoint(1, 0)});
        QCOMPARE(editor()->getZoneList().size(), after.size() + (free ? 1 : 0));
    }

    void dropText_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<bool>("entered");
        // One entry per zone in drawing order: first the zone at cells 0 to 1, then the one at
        // cells 3 to 5. An empty string means that the zone got no text.
        QTest::addColumn<QStringList>("urls");

        QTest::newRow("address on a zone")
            << "text/plain" << QByteArray("srt://192.168.1.9:9000?streamid=cam") << cellCenter(4, 4)
            << true << QStringList{QString(), "srt://192.168.1.9:9000?streamid=cam"};
        QTest::newRow("utf-8 text, unvalidated")
            << "text/plain" << QString("ünïcode ✓ not a url").toUtf8() << cellCenter(0, 0) << true
            << QStringList{"ünïcode ✓ not a url", QString()};
        // Whether the drag is accepted depends on the text format, not on the position: this drop
        // is taken, yet no zone changes.
        QTest::newRow("outside every zone") << "text/plain" << QByteArray("srt://h:1")
                                            << cellCenter(9, 7) << true
                                            << QStringList{QString(), QString()};
        QTest::newRow("no plain text offered")
            << "application/x-other" << QByteArray("srt://h:1") << cellCenter(4, 4) << false
            << QStringList{QString(), QString()};
    }

    void dropText()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, data);
        QFETCH(QPoint, at);
        QFETCH(bool, entered);
        QFETCH(QStringList, urls);

        drawZone(editor(), cells(0, 1, 0, 1));
        drawZone(editor(), cells(3, 5, 3, 5));
        // The picture without any text, compared pixel by pixel with the one taken after the drop
        // to find where text was painted.
        const QImage plain = editor()->grab().toImage();

        QMimeData mime;
        mime.setData(format, data);
        QCOMPARE(dropOn(editor(), at, mime), entered);

        QStringList got;
        for (const LayoutZone &z : editor()->getZoneList()) {
            got << z.url;
            QVERIFY(z.acct.isEmpty() && z.pass.isEmpty());
        }
        QCOMPARE(got, urls);

        // A zone with a url shows it, centred: the pixels that changed are
        // grouped around the middle of the zone's rectangle.
        const QImage shown = editor()->grab().toImage();
        const QList<QRect> zonePixels{editor()->getGridRect(0, 1, 0, 1),
                                      editor()->getGridRect(3, 5, 3, 5)};
        // Unites all changed pixels of a zone into one bounding rectangle. A zone without an
        // address must show no change at all. For the other, the centre of the text may be up to
        // three pixels off, as glyphs rarely fill their line evenly.
        for (int i = 0; i < zonePixels.size(); ++i) {
            const QRect r = zonePixels.at(i);
            QRect changed;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    if (shown.pixel(x, y) != plain.pixel(x, y))
                        changed |= QRect(x, y, 1, 1);
                }
            }
            QCOMPARE(!changed.isEmpty(), !urls.at(i).isEmpty());
            if (!changed.isEmpty()) {
                QVERIFY(qAbs(changed.center().x() - r.center().x()) <= 3);
                QVERIFY(qAbs(changed.center().y() - r.center().y()) <= 3);
            }
        }
    }

    // A real drag of plain text from another application, through the
    // window system, dropped on a zone.
    void dropTextFromAnotherApplication()
    {
        drawZone(editor(), cells(3, 5, 3, 5));
        const QString text = QStringLiteral("srt://10.2.3.4:5000?streamid=from-app");

        QProcess source;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LAYOUT_DRAG_SOURCE", text);
        source.setProcessEnvironment(env);
        // Starts this same executable; the variable set above makes its main() act as the drag
        // source instead of running the tests.
        source.start(QCoreApplication::applicationFilePath(), {});
        QByteArray out;
        // The condition is evaluated repeatedly and appends new output each time, so a line that
        // arrives in pieces is still put together. It ends once the "ready X Y" line is complete.
        QTRY_VERIFY_WITH_TIMEOUT((out += source.readAllStandardOutput()).contains('\n'), 15000);
        const QList<QByteArray> ready = out.trimmed().split(' ');
        QCOMPARE(ready.size(), 3);
        const QPoint from(ready.at(1).toInt(), ready.at(2).toInt());
        const QPoint to = editor()->mapToGlobal(cellCenter(4, 4));

        /* Under load a drag can be lost between two processes (the source
         * may not have grabbed the pointer yet): try it up to three times. */
        for (int attempt = 0; attempt < 3 && editor()->getZoneList().value(0).url != text; attempt++) {
            QVERIFY(xdotoolSpinning({"mousemove", QString::number(from.x()), QString::number(from.y())}));
            QTest::qWait(200);
            QVERIFY(xdotoolSpinning({"mousedown", "1"}));
            QTest::qWait(300);
            // Covers the way in ten equal steps, the tenth landing exactly on the target. The
            // pauses let source and target exchange their drag messages, which a single jump would
            // leave no time for.
            for (int step = 1; step <= 10; ++step) {
                const QPoint p = from + (to - from) * step / 10;
                QVERIFY(xdotoolSpinning({"mousemove", QString::number(p.x()), QString::number(p.y())}));
                QTest::qWait(80);
            }
            // One more motion, a single pixel further, so the target sees the pointer move over
            // the zone before the button is released.
            QVERIFY(xdotoolSpinning({"mousemove", QString::number(to.x() + 1), QString::number(to.y())}));
            QTest::qWait(300);
            QVERIFY(xdotoolSpinning({"mouseup", "1"}));
            // The result is not checked here: a miss leads to the next attempt, and the comparison
            // after the loop decides.
            QTest::qWaitFor([&] { return editor()->getZoneList().value(0).url == text; }, 5000);
        }
        QCOMPARE(editor()->getZoneList().value(0).url, text);
        // The source stays for three seconds after a taken drop so that the text can be fetched,
        // so it needs more than an immediate check to be seen ending.
        QTRY_COMPARE_WITH_TIMEOUT(source.state(), QProcess::NotRunning, 10000);
        QVERIFY(source.readAllStandardOutput().contains("dropped 1"));
    }

    void dialogForm()
    {
        CustomLayoutWidget dialog;
        QCOMPARE(dialog.objectName(), QString("CustomLayoutWidget"));
        QCOMPARE(dialog.windowTitle(), QString("Custom layout setting"));
        QCOMPARE(dialog.size(), QSize(777, 589));
        QVERIFY(dialog.isSizeGripEnabled());

        const QList<QPair<QString, QString>> labels{
            {"label", "Gird size"}, {"label_2", "Row"}, {"label_3", "Col"}};
        for (const auto &l : labels) {
            auto *label = dialog.findChild<QLabel *>(l.first);
            QVERIFY2(label, qPrintable(l.first));
            QCOMPARE(label->text(), l.second);
        }
        const QList<QPair<QString, QString>> buttons{{"btnConfirm", "OK"}, {"btnCancel", "Cancel"}};
        for (const auto &b : buttons) {
            auto *button = dialog.findChild<QPushButton *>(b.first);
            QVERIFY2(button, qPrintable(b.first));
            QCOMPARE(button->text(), b.second);
        }

        for (const char *name : {"cmbGridRows", "cmbGridCols"}) {
            auto *combo = dialog.findChild<QComboBox *>(name);
            QVERIFY2(combo, name);
            QCOMPARE(combo->minimumWidth(), 100);
            QCOMPARE(combo->count(), 64);
            for (int i = 0; i < combo->count(); ++i) {
                QCOMPARE(combo->itemText(i), QString::number(i + 1));
                QCOMPARE(combo->itemData(i).toInt(), i + 1);
            }
        }
        // Index and value differ by one: index 8 stands for 9 rows and index 15 for 16 columns,
        // the same default grid that the editor reports below.
        QCOMPARE(dialog.findChild<QComboBox *>("cmbGridRows")->currentIndex(), 8);
        QCOMPARE(dialog.findChild<QComboBox *>("cmbGridCols")->currentIndex(), 15);

        auto *zone = dialog.findChild<ZoneConfig *>("zoneWidget");
        QVERIFY(zone);
        QCOMPARE(zone->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(zone->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(zone->getGridRows(), 9);
        QCOMPARE(zone->getGridCols(), 16);

        const Layout layout = dialog.getLayout();
        QCOMPARE(layout.rows, 9);
        QCOMPARE(layout.cols, 16);
        QVERIFY(layout.zones.isEmpty());
    }

    void dialogTextsAreTranslated()
    {
        layouttest::MarkingTranslator translator;
        // Must be installed before the dialog is built, because its texts are looked up during
        // construction. It can be removed right after: the widgets keep the strings they were
        // given, and the list of asked texts then covers just this dialog.
        QCoreApplication::installTranslator(&translator);
        CustomLayoutWidget dialog;
        QCoreApplication::removeTranslator(&translator);

        for (const char *text : {"Custom layout setting", "Gird size", "Row", "Col", "OK", "Cancel"})
            QVERIFY2(translator.asked.contains(QString("CustomLayoutWidget|") + text), text);
        QCOMPARE(dialog.windowTitle(), QString("T:Custom layout setting"));
        QCOMPARE(dialog.findChild<QLabel *>("label")->text(), QString("T:Gird size"));
        QCOMPARE(dialog.findChild<QPushButton *>("btnCancel")->text(), QString("T:Cancel"));
        // The menu entries are plain strings.
        for (const QString &asked : translator.asked)
            QVERIFY2(!asked.endsWith("|Del Zone") && !asked.endsWith("|Clear Zones"), qPrintable(asked));
    }

    // Runs the dialog as the main window does, with real clicks on its
    // buttons, and reads the layout it returns.
    void dialogResult_data()
    {
        // Positions in the combo boxes, counted from 0, so the resulting grid is one larger in
        // each direction: 63 and 63 give 64 x 64.
        QTest::addColumn<int>("rowsIndex");
        QTest::addColumn<int>("colsIndex");
        QTest::addColumn<bool>("drawAfterResize");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("zoneCount");

        // The indexes equal the defaults, so the grid does not change and the one zone counted is
        // the zone drawn before the combo boxes are set.
        QTest::newRow("confirm default grid with a zone")
            << 8 << 15 << true << "btnConfirm" << int(QDialog::Accepted) << 1;
        QTest::newRow("confirm without zones") << 3 << 5 << false << "btnConfirm"
                                               << int(QDialog::Accepted) << 0;
        QTest::newRow("confirm 64 x 64") << 63 << 63 << true << "btnConfirm"
                                         << int(QDialog::Accepted) << 1;
        // Cancelling does not clear the editor: getLayout still returns the zone, and the Rejected
        // result is what tells the caller not to use it.
        QTest::newRow("cancel") << 8 << 15 << true << "btnCancel" << int(QDialog::Rejected) << 1;
    }

    void dialogResult()
    {
        QFETCH(int, rowsIndex);
        QFETCH(int, colsIndex);
        QFETCH(bool, drawAfterResize);
        QFETCH(QString, button);
        QFETCH(int, result);
        QFETCH(int, zoneCount);

        auto *dialog = new CustomLayoutWidget(nullptr, Qt::WindowStaysOnTopHint);
        // The dialog is read after it has closed, so it must not delete itself then. The test
        // deletes it at the end.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        QSignalSpy finished(dialog, &QDialog::finished);
        // Unlike exec(), open() returns at once, so the test can go on to draw and click. The spy
        // is created first so that it cannot miss the finished signal.
        dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));

        auto *zone = dialog->findChild<ZoneConfig *>("zoneWidget");
        // A zone drawn before the grid changes is always discarded.
        const QRect first = zone->getGridRect(0, 0, 0, 0);
        drawPath(zone, {first.center(), first.center() + QPoint(1, 1)});
        QCOMPARE(zone->getZoneList().size(), 1);
        // Selecting the index that is already current changes nothing, which is why the rows with
        // 8 and 15 keep their zone.
        dialog->findChild<QComboBox *>("cmbGridRows")->setCurrentIndex(rowsIndex);
        dialog->findChild<QComboBox *>("cmbGridCols")->setCurrentIndex(colsIndex);
        const bool resized = rowsIndex != 8 || colsIndex != 15;
        QCOMPARE(zone->getZoneList().isEmpty(), resized);
        if (resized && drawAfterResize) {
            // Asked for again after the resize, since the cells now have another size and the
            // earlier rectangle no longer fits the grid.
            const QRect c = zone->getGridRect(1, 1, 1, 1);
            drawPath(zone, {c.center(), c.center() + QPoint(1, 0)});
        }

        auto *b = dialog->findChild<QPushButton *>(button);
        QVERIFY(pointerTo(b->mapToGlobal(b->rect().center())));
        QVERIFY(xdotool({"click", "1"}));
        // The click comes through the window system, so the signal arrives some time after xdotool
        // has returned.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(dialog->result(), result);
        QVERIFY(!dialog->isVisible());

        const Layout layout = dialog->getLayout();
        QCOMPARE(layout.rows, rowsIndex + 1);
        QCOMPARE(layout.cols, colsIndex + 1);
        QCOMPARE(layout.zones.size(), zoneCount);
        delete dialog;
    }

    void confirmedLayoutCarriesDroppedText()
    {
        CustomLayoutWidget dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *zone = dialog.findChild<ZoneConfig *>("zoneWidget");
        const QRect a = zone->getGridRect(2, 2, 1, 1);
        const QRect b = zone->getGridRect(4, 6, 3, 4);
        drawPath(zone, {a.center(), a.center() + QPoint(1, 0)});
        // Runs from corner to corner, two pixels inside, so that both ends lie in the corner cells
        // of the wanted area and not on a border shared with a neighbour.
        drawPath(zone, {b.topLeft() + QPoint(2, 2), b.bottomRight() - QPoint(2, 2)});

        QMimeData mime;
        mime.setText("srt://10.0.0.7:7001?streamid=door");
        // The drop point lies in the second zone. The checks below expect the address there and
        // the first zone's address still empty, so text on the wrong zone would be noticed.
        QVERIFY(dropOn(zone, b.center(), mime));

        QTest::mouseClick(dialog.findChild<QPushButton *>("btnConfirm"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const Layout layout = dialog.getLayout();
        QCOMPARE(layout.zones.size(), 2);
        QCOMPARE(QRect(QPoint(layout.zones[0].left, layout.zones[0].top),
                       QPoint(layout.zones[0].right, layout.zones[0].bottom)),
                 cells(2, 2, 1, 1));
        QCOMPARE(layout.zones[0].url, QString());
        QCOMPARE(QRect(QPoint(layout.zones[1].left, layout.zones[1].top),
                       QPoint(layout.zones[1].right, layout.zones[1].bottom)),
                 cells(4, 6, 3, 4));
        QCOMPARE(layout.zones[1].url, QString("srt://10.0.0.7:7001?streamid=door"));
    }
};

int main(int argc, char **argv)
{
    // Decided before any QApplication exists, because a process may have just one and
    // dragSourceMain creates its own.
    if (qEnvironmentVariableIsSet("LAYOUT_DRAG_SOURCE"))
        return dragSourceMain(argc, argv);
    QApplication app(argc, argv);
    TestLayoutEditor test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_layout_editor.moc"
