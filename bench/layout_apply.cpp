// How long the wall takes to take on large custom layouts, and how long the
// layout rule and a layout file import take on the largest accepted and on
// crafted inputs. Prints one line per case; no figure fails anything.
//   scripts/test-env scripts/with-display build/bench/layout_apply
#include "WidgetManager.h"
#include "layout_rule.h"
#include "layout_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Gives every position of an n by n grid a zone of its own, one cell in size, row by row, so
// grid(64) holds 4096 zones.
Layout grid(int n)
{
    Layout l;
    l.rows = l.cols = n;
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++)
            WidgetManager::addZone(l.zones, c, c, r, r);
    return l;
}

// Builds the file text in memory, so writing it stays outside the timed import. Unless overlapping
// is set, rows and cols must not be 0, since both are divisors below.
QByteArray fileOf(int rows, int cols, int zones, bool overlapping)
{
    QByteArray xml = QStringLiteral("<?xml version=\"1.0\"?>\n<Layout rows=\"%1\" cols=\"%2\">\n")
                         .arg(rows).arg(cols).toUtf8();
    for (int i = 0; i < zones; i++) {
        // Separate zones fill the grid row by row and start again at the top left once it is full:
        // with 63 x 63, zone 64 lands at column 1, row 1, and zone 3969 is back on zone 0's place.
        // Overlapping ones each span the whole grid.
        const int c = overlapping ? 0 : i % cols, r = overlapping ? 0 : (i / cols) % rows;
        const int c2 = overlapping ? cols - 1 : c, r2 = overlapping ? rows - 1 : r;
        xml += QStringLiteral("<zone left=\"%1\" right=\"%2\" top=\"%3\" bottom=\"%4\" url=\"\"/>\n")
                   .arg(c).arg(c2).arg(r).arg(r2).toUtf8();
    }
    return xml + "</Layout>\n";
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget top;
    top.resize(1920, 1080);
    // Owned by top, which deletes it on leaving main, before app goes.
    auto *wall = new WidgetManager(&top);
    wall->resize(1920, 1080);
    top.show();
    app.processEvents();

    for (int n : {4, 8, 16, 32, 48, 64}) {
        Layout l = grid(n);
        QElapsedTimer t;
        t.start();
        wall->setLayout(l.rows, l.cols, l.zones, false);
        // Inside the timed span, so events the new layout has queued count towards its cost.
        app.processEvents();
        const qint64 apply = t.elapsed();
        int cells = 0;
        for (int i = 0; i < wall->getWidgetNums(); i++)
            cells += wall->getWidget(i) ? 1 : 0;
        t.restart();
        // Also puts the wall back to four cells before the next size is applied.
        wall->setLayoutMode(LAYOUT_MODE_4);
        app.processEvents();
        printf("wall %2d x %2d: %4d zones, %4d cells, apply %5lld ms, back to four %5lld ms\n", n,
               n, int(l.zones.size()), cells, apply, t.elapsed());
    }

    QTemporaryDir dir;
    const struct
    {
        const char *name;
        QByteArray content;
    } files[] = {
        {"4096 zones 64 x 64", fileOf(64, 64, 4096, false)},
        {"100000 zones 63 x 63", fileOf(63, 63, 100000, false)},
        {"1000 overlapping zones", fileOf(8, 8, 1000, true)},
    };
    for (const auto &f : files) {
        const QString path = dir.filePath("l.xml");
        QFile out(path);
        // Every case reuses one path; without truncation a shorter file would keep the tail of a
        // longer one.
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(f.content);
        out.close();
        Layout l;
        QString message;
        QElapsedTimer t;
        // Started after close() has flushed the file, so only the load is measured.
        t.start();
        const LayoutFileResult r = loadLayoutFile(path, l, &message);
        printf("import %-24s (%7lld bytes): result %d in %4lld ms: %s\n", f.name,
               qint64(f.content.size()), int(r), t.elapsed(),
               qPrintable(message.replace('\n', " / ")));
    }

    Layout big = grid(64);
    QElapsedTimer t;
    t.start();
    const int rounds = 100;
    for (int i = 0; i < rounds; i++)
        layoutProblem(big);
    printf("rule on 4096 zones: %.3f ms\n", double(t.nsecsElapsed()) / 1e6 / rounds);
    return 0;
}
