// Helpers shared by the layout tests.
#ifndef SRTCLIENT_TESTS_LAYOUT_TEST_SUPPORT_H
#define SRTCLIENT_TESTS_LAYOUT_TEST_SUPPORT_H

#include "layout_types.h"

#include <QString>
#include <QStringList>
#include <QTranslator>

namespace layouttest {

inline LayoutZone zone(int l, int r, int t, int b, const QString &url = QString(),
                       const QString &acct = QString(), const QString &pass = QString())
{
    LayoutZone z;
    z.left = l;
    z.right = r;
    z.top = t;
    z.bottom = b;
    z.url = url;
    z.acct = acct;
    z.pass = pass;
    return z;
}

inline Layout makeLayout(int rows, int cols, const QList<LayoutZone> &zones)
{
    Layout layout;
    layout.rows = rows;
    layout.cols = cols;
    layout.zones = zones;
    return layout;
}

// Marks every text it translates and remembers the contexts asked for.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        asked << QString::fromLatin1(context) + "|" + QString::fromUtf8(source);
        return "T:" + QString::fromUtf8(source);
    }
    bool isEmpty() const override { return false; }

    mutable QStringList asked;
};

} // namespace layouttest

#endif
