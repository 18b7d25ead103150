// Helpers shared by the layout tests.
#ifndef SRTCLIENT_TESTS_LAYOUT_TEST_SUPPORT_H
#define SRTCLIENT_TESTS_LAYOUT_TEST_SUPPORT_H

#include "layout_types.h"

#include <QCoreApplication>
#include <QProcess>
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

// The desktop's credential store as the program's entries are kept there,
// read with the store's own tool (secret-tool) rather than the program's.
inline QString storeService()
{
    return QCoreApplication::organizationName() + QLatin1Char('/')
           + QCoreApplication::applicationName();
}

// What the store holds under `key`; a null string when it holds nothing.
inline QString storeLookup(const QString &key)
{
    QProcess p;
    p.start("secret-tool", {"lookup", "server", storeService(), "user", key});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The keys of every entry the store holds for the program, sorted.
inline QStringList storeKeys()
{
    QProcess p;
    p.start("secret-tool", {"search", "--all", "server", storeService()});
    if (!p.waitForFinished(10000))
        return {"(secret-tool did not answer)"};
    QStringList keys;
    const QString prefix = QStringLiteral("attribute.user = ");
    /* The attributes come on standard error, the secrets on output. */
    const QString text = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    for (const QString &line : text.split('\n'))
        if (line.startsWith(prefix))
            keys << line.mid(prefix.size());
    keys.sort();
    return keys;
}

inline void clearStore()
{
    QProcess p;
    p.start("secret-tool", {"clear", "server", storeService()});
    p.waitForFinished(10000);
}

// A store answers on the session bus (scripts/test-env starts one).
inline bool storeOnBus()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    QProcess p;
    p.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                          "string:org.freedesktop.secrets"});
    return p.waitForFinished(10000) && p.exitCode() == 0;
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
