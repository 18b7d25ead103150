// Helpers shared by the layout tests.
#ifndef SRTCLIENT_TESTS_LAYOUT_TEST_SUPPORT_H
#define SRTCLIENT_TESTS_LAYOUT_TEST_SUPPORT_H

#include <QString>
#include <QStringList>
#include <QTranslator>

namespace layouttest {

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
