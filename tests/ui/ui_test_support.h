// Helpers for widget tests that run in the private X session of
// scripts/test-env: real pointer input through xdotool, and catching the
// modal message boxes a dialog opens.
#ifndef SRTCLIENT_TESTS_UI_TEST_SUPPORT_H
#define SRTCLIENT_TESTS_UI_TEST_SUPPORT_H

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>

#include <unistd.h>

#include "player_teardown.h"

namespace uitest {

// A named part of a widget's private form (a button of the control bar),
// found by its object name; fails the calling test when it is missing.
template <typename W>
W *child(QObject *parent, const char *name)
{
    W *w = parent ? parent->findChild<W *>(QLatin1String(name)) : nullptr;
    if (!w)
        qWarning("no %s named %s", W::staticMetaObject.className(), name);
    return w;
}

// Runs xdotool and waits for it; true when it ran and succeeded.
inline bool xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Moves the real pointer to a global position and clicks there through
// the X server. button: 1 left, 2 middle, 3 right.
inline bool clickAt(const QPoint &global, int button = 1, int count = 1)
{
    // No --sync: it waits for a motion event, which never comes when the
    // pointer is already there.
    return xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()),
                    "sleep", "0.1", "click", "--repeat", QString::number(count), "--delay",
                    "60", QString::number(button)});
}

inline bool moveTo(const QPoint &global)
{
    return xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()),
                    "sleep", "0.1"});
}

// The window of the X server's top of the stack under the pointer: a child
// of the root window, so with a window manager the frame round a client
// (0 when none or unknown).
inline WId windowUnderPointer()
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {"getmouselocation", "--shell"});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return 0;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith("WINDOW="))
            return WId(line.mid(7).toULongLong());
    return 0;
}

// window and its ancestors below the root: a window manager's frame has
// the client window inside.
inline QList<WId> windowAndFrames(WId window)
{
    QList<WId> chain;
    while (window != 0 && chain.size() < 8) {
        chain << window;
        QProcess p;
        p.start(QStringLiteral("xwininfo"), {"-tree", "-id", QString::number(window)});
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            break;
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QRegularExpression root("Root window id: (0x[0-9a-f]+)");
        const QRegularExpression parent("Parent window id: (0x[0-9a-f]+)");
        const WId rootId = root.match(out).captured(1).toULongLong(nullptr, 16);
        const WId parentId = parent.match(out).captured(1).toULongLong(nullptr, 16);
        window = parentId == rootId ? 0 : parentId;
    }
    return chain;
}

// Clicks at `local` in w. Other tests' windows come and go on the shared
// screen (players' and renderers' windows that never take the pointer
// lock): one mapped over w after w was shown takes the click. So w's window
// is raised until the X server puts the pointer over it, then clicked.
inline bool clickOn(QWidget *w, const QPoint &local, int button = 1, int count = 1)
{
    const QPoint global = w->mapToGlobal(local);
    const QList<WId> ours = windowAndFrames(w->window()->winId());
    WId under = 0;
    const bool over = QTest::qWaitFor(
        [&] {
            w->window()->raise();
            under = moveTo(global) ? windowUnderPointer() : 0;
            return ours.contains(under);
        },
        10000);
    if (!over) {
        qWarning("window 0x%llx stays over (%d, %d)", (unsigned long long)under, global.x(),
                 global.y());
        return false;
    }
    return clickAt(global, button, count);
}

inline bool clickWidget(QWidget *w, int button = 1, int count = 1)
{
    return clickOn(w, w->rect().center(), button, count);
}

// Whether the application handed a mouse press to a widget of one window
// since it was made (seen before the widget handles it).
class PressWatch : public QObject
{
public:
    explicit PressWatch(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    ~PressWatch() override { qApp->removeEventFilter(this); }
    bool seen() const { return m_seen; }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::MouseButtonPress && o->isWidgetType() &&
            static_cast<QWidget *>(o)->window() == m_window)
            m_seen = true;
        return false;
    }

private:
    QPointer<QWidget> m_window;
    bool m_seen = false;
};

// One click at `local` in w, as clickOn makes it, made again until the
// press reaches w's window. Between clickOn's look at the stack and its
// click lie a few hundred ms on a loaded machine, and a window another
// test maps there meanwhile takes the click (a wall that test shows in the
// middle of the screen, over a cell in full screen). Waiting for the press
// runs the event loop, and the widget handles it there: arm any poll for
// what the click opens (a menu, a dialog) before. False when no press
// reached w in `attempts` clicks.
inline bool clickReaching(QWidget *w, const QPoint &local, int button = 1, int attempts = 3)
{
    for (int i = 1; i <= attempts; ++i) {
        PressWatch watch(w->window());
        if (!clickOn(w, local, button))
            return false;
        if (QTest::qWaitFor([&] { return watch.seen(); }, 3000))
            return true;
        qWarning("click %d of %d at (%d, %d) went to another window", i, attempts,
                 w->mapToGlobal(local).x(), w->mapToGlobal(local).y());
    }
    return false;
}

// What a caught message box showed.
struct BoxSeen
{
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool hasParent = false;
};

// Arms a poll that records and closes (OK) the next modal message box.
// Call before the action that opens it; the result fills in once it closed.
inline void catchNextMessageBox(BoxSeen *seen)
{
    // Owned by the application, so a poll still armed when the test
    // program ends is released with it.
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        seen->hasParent = box->parentWidget() != nullptr;
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
        timer->stop();
        timer->deleteLater();
    });
    // Gives up after a while so a test without a box does not leak a poll.
    QTimer::singleShot(5000, timer, [timer] {
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

// Players that cells let go of end on threads of their own, which still use
// SDL, the X connection and the sound server; the program may only take
// those down once every such thread is done. One that never ends is a fault
// of its own: reported, and the process leaves without running destructors
// under it.
inline int endOfTests(int rc)
{
    const int kEndMs = 30000;
    if (!CPlayerTeardown::waitAll(kEndMs)) {
        std::fprintf(stderr, "%d players still ending %d s after the last test\n",
                     CPlayerTeardown::pending(), kEndMs / 1000);
        std::fflush(nullptr);
        _exit(1);
    }
    return rc;
}

} // namespace uitest

#endif
