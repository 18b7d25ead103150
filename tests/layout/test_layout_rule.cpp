// The layout rule every layout meets before the wall shows it, and the
// secrets of a stream address: which parts are hidden, put back and masked.
#include "layout_rule.h"

#include "layout_test_support.h"

#include <QtTest>

#include <cstdlib>

// Checks two sets of functions with Qt Test tables: the rule that turns a layout into an error
// text or an empty string, and the functions that take secrets out of a stream address, put them
// back or mask them. Qt Test pairs each slot with the slot of the same name plus "_data", whose
// rows it runs one by one and reads with QFETCH. Small builders at the top supply the layouts. A
// last test covers layout comparison. The metatype declaration lets a Layout travel through a
// table column, which stores its values by Qt metatype.
Q_DECLARE_METATYPE(Layout)

namespace {

using layouttest::zone;

Layout layoutOf(int rows, int cols, const QList<LayoutZone> &zones)
{
    return layouttest::makeLayout(rows, cols, zones);
}

// Fills an n x n grid with one single-cell zone per cell, row by row, so no two overlap. For n =
// 64 that gives 4096 zones, exactly the largest number the rule accepts.
Layout fullGrid(int n)
{
    Layout l = layoutOf(n, n, {});
    // The zone arguments run left, right, top, bottom, so the column comes twice before the row.
    // Edges are inclusive and count from 0: equal values mean one cell.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            l.zones << zone(c, c, r, r);
    return l;
}

} // namespace

class TestLayoutRule : public QObject
{
    Q_OBJECT

private slots:
    // An empty problem means the layout is accepted. The expected texts are compared whole, so a
    // change of wording in the rule has to be made here too. Zones are numbered from 1 in them.
    void rule_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QString>("problem");

        QTest::newRow("no zones") << layoutOf(3, 3, {}) << "";
        QTest::newRow("1 x 1") << layoutOf(1, 1, {zone(0, 0, 0, 0, "srt://h:1")}) << "";
        QTest::newRow("64 x 64, every cell") << fullGrid(64) << "";
        QTest::newRow("64 x 64, one zone") << layoutOf(64, 64, {zone(0, 63, 0, 63)}) << "";
        QTest::newRow("rows 0") << layoutOf(0, 3, {}) << "The grid has 0 rows; a layout has 1 to 64.";
        QTest::newRow("cols 65") << layoutOf(3, 65, {})
                                 << "The grid has 65 columns; a layout has 1 to 64.";
        QTest::newRow("rows negative") << layoutOf(-5, 3, {})
                                       << "The grid has -5 rows; a layout has 1 to 64.";
        // The extra zone also covers the same cell as zone 1. The expected text therefore fixes
        // the order of the checks: the count must be judged before overlaps are looked for.
        Layout tooMany = fullGrid(64);
        tooMany.zones << zone(0, 0, 0, 0);
        QTest::newRow("4097 zones") << tooMany << "More than 4096 zones.";
        QTest::newRow("right before left") << layoutOf(2, 2, {zone(1, 0, 0, 0)})
                                           << "Zone 1 lies outside the 2 x 2 grid.";
        // Two rows are numbered 0 and 1, so a bottom of 2 is the first value outside. The text
        // gives rows before columns.
        QTest::newRow("bottom on the edge") << layoutOf(2, 3, {zone(0, 0, 0, 0), zone(0, 0, 1, 2)})
                                            << "Zone 2 lies outside the 2 x 3 grid.";
        QTest::newRow("negative left") << layoutOf(2, 2, {zone(-1, 0, 0, 0)})
                                       << "Zone 1 lies outside the 2 x 2 grid.";
        // The largest int guards the range check against arithmetic such as right + 1, which would
        // overflow.
        QTest::newRow("huge right") << layoutOf(2, 2, {zone(0, INT32_MAX, 0, 0)})
                                    << "Zone 1 lies outside the 2 x 2 grid.";
        // Zone 4 covers columns 2 to 3 of row 2 and zone 2 covers columns 1 to 2 of rows 1 to 2,
        // so they share the cell at column 2, row 2. Zone 3 sits in row 3 and is not touched.
        QTest::newRow("overlap names the earlier zone")
            << layoutOf(4, 4, {zone(0, 0, 0, 0), zone(1, 2, 1, 2), zone(3, 3, 3, 3),
                               zone(2, 3, 2, 2)})
            << "Zone 4 overlaps zone 2.";
        QTest::newRow("same zone twice") << layoutOf(1, 1, {zone(0, 0, 0, 0), zone(0, 0, 0, 0)})
                                         << "Zone 2 overlaps zone 1.";
        Layout sevenOnThree = layoutOf(4, 4, {});
        // Six cells in reading order: i = 2 gives column 2, row 0, which is zone 3. The seventh
        // zone is put on that same cell.
        for (int i = 0; i < 6; ++i)
            sevenOnThree.zones << zone(i % 4, i % 4, i / 4, i / 4);
        sevenOnThree.zones << zone(2, 2, 0, 0);
        QTest::newRow("zone 7 overlaps zone 3") << sevenOnThree << "Zone 7 overlaps zone 3.";
        QTest::newRow("url of 511 bytes")
            << layoutOf(1, 1, {zone(0, 0, 0, 0, "srt://" + QString(505, 'h'))}) << "";
        QTest::newRow("url of 512 bytes")
            << layoutOf(1, 1, {zone(0, 0, 0, 0, "srt://" + QString(506, 'h'))})
            << "The address of zone 1 is longer than 511 bytes.";
        // U+00E9 takes two bytes in UTF-8: 6 + 2 * 253 = 512. The address has only 259 characters,
        // so a check that counted characters would let it pass.
        QTest::newRow("url counted in UTF-8")
            << layoutOf(1, 1, {zone(0, 0, 0, 0, "srt://" + QString(253, QChar(0xe9)))})
            << "The address of zone 1 is longer than 511 bytes.";
        QTest::newRow("url with a line break")
            << layoutOf(1, 1, {zone(0, 0, 0, 0, "srt://h:1\nx")})
            << "The address of zone 1 holds a control character.";
        QTest::newRow("user name of 64 bytes")
            << layoutOf(1, 1, {zone(0, 0, 0, 0, "", QString(64, 'u'))})
            << "The user name of zone 1 is longer than 63 bytes.";
        QTest::newRow("password of 63 bytes")
            << layoutOf(1, 1, {zone(0, 0, 0, 0, "", "", QString(63, 'p'))}) << "";
        QTest::newRow("password of 64 bytes")
            << layoutOf(1, 1, {zone(0, 0, 0, 0, "", "", QString(64, 'p'))})
            << "The password of zone 1 is longer than 63 bytes.";
    }

    void rule()
    {
        QFETCH(Layout, layout);
        QFETCH(QString, problem);
        QCOMPARE(layoutProblem(layout), problem);
    }

    // Each row gives an address, its form with placeholders, the secrets taken out in order of
    // appearance, and its masked form. Placeholders have eight stars and masks three, whatever the
    // length of the secret.
    void urlSecrets_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("hidden");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("masked");

        QTest::newRow("none") << "srt://h:1?streamid=a" << "srt://h:1?streamid=a" << QStringList()
                              << "srt://h:1?streamid=a";
        QTest::newRow("user information")
            << "srt://cam:pw@h:1?streamid=a" << "srt://cam:********@h:1?streamid=a"
            << QStringList{"pw"} << "srt://cam:***@h:1?streamid=a";
        QTest::newRow("user name only") << "srt://cam@h:1" << "srt://cam@h:1" << QStringList()
                                        << "srt://cam@h:1";
        // An empty password yields no secret and no placeholder, yet the mask still shows three
        // stars.
        QTest::newRow("empty password") << "srt://cam:@h:1" << "srt://cam:@h:1" << QStringList()
                                        << "srt://cam:***@h:1";
        // The first ':' ends the user name and the last '@' before the path ends the password, so
        // "p@s:s" is one secret and the '@' in "/x@y" is left alone.
        QTest::newRow("'@' and ':' in the password, last '@' ends it")
            << "srt://cam:p@s:s@h:1/x@y" << "srt://cam:********@h:1/x@y"
            << QStringList{"p@s:s"} << "srt://cam:***@h:1/x@y";
        QTest::newRow("'@' only in the path") << "srt://h:1/a:b@c" << "srt://h:1/a:b@c"
                                              << QStringList() << "srt://h:1/a:b@c";
        QTest::newRow("both kinds")
            << "srt://u:p1@h:1?passphrase=abcdefghijk&streamid=s"
            << "srt://u:********@h:1?passphrase=********&streamid=s"
            << QStringList{"p1", "abcdefghijk"} << "srt://u:***@h:1?passphrase=***&streamid=s";
        // The text "passphrase=" inside the password must not be taken for the query parameter;
        // otherwise the secrets would come out split or in the wrong order.
        QTest::newRow("passphrase inside the password")
            << "srt://u:passphrase=x@h:1?passphrase=abcdefghijk"
            << "srt://u:********@h:1?passphrase=********" << QStringList{"passphrase=x", "abcdefghijk"}
            << "srt://u:***@h:1?passphrase=***";
    }

    void urlSecrets()
    {
        QFETCH(QString, url);
        QFETCH(QString, hidden);
        QFETCH(QStringList, secrets);
        QFETCH(QString, masked);

        QStringList got;
        // This call fills the list that the next checks use, so it has to come first.
        QCOMPARE(hideUrlSecrets(url, got), hidden);
        QCOMPARE(got, secrets);
        // Restoring the hidden form with the collected secrets must give back the exact address,
        // including rows without any secret, where restoring still reports success.
        QString back = hidden;
        QVERIFY(restoreUrlSecrets(back, got));
        QCOMPARE(back, url);
        QCOMPARE(maskUrlSecrets(url), masked);
    }

    // Secrets that do not match the placeholders leave the address alone.
    void restoreRefusesMismatch()
    {
        // The address has two placeholders, so one secret is too few and three are too many. The
        // comparison after both calls shows that a refusal leaves no half-restored address behind.
        QString url = "srt://u:********@h:1?passphrase=********";
        QVERIFY(!restoreUrlSecrets(url, {"only-one"}));
        QVERIFY(!restoreUrlSecrets(url, {"a", "b", "c"}));
        QCOMPARE(url, QString("srt://u:********@h:1?passphrase=********"));
        // A clear-text password of an older file is no placeholder.
        QString old = "srt://u:clear@h:1?passphrase=********";
        // Only the passphrase is a placeholder here, so a single secret matches and the clear
        // password stays as it is.
        QVERIFY(restoreUrlSecrets(old, {"abcdefghijk"}));
        QCOMPARE(old, QString("srt://u:clear@h:1?passphrase=abcdefghijk"));
    }

    // Each case starts again from a fresh copy of the first layout, so the comparison has to
    // notice that one change by itself: a password, a zone edge, then the grid size.
    void same()
    {
        const Layout a = layoutOf(2, 2, {zone(0, 0, 0, 0, "srt://h:1", "u", "p"), zone(1, 1, 0, 0)});
        QVERIFY(sameLayout(a, a));
        Layout b = a;
        b.zones[0].pass = "q";
        QVERIFY(!sameLayout(a, b));
        b = a;
        // The zone already ends at column 1, so the difference comes from its left edge moving
        // from 1 to 0.
        b.zones[1].right = 1;
        b.zones[1].left = 0;
        QVERIFY(!sameLayout(a, b));
        b = a;
        b.cols = 3;
        QVERIFY(!sameLayout(a, b));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestLayoutRule)

#include "test_layout_rule.moc"
