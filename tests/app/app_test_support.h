// Helpers for the main window and settings dialog tests: driving modal
// dialogs from inside their own event loops, catching what the program asks
// the desktop to open, and a fresh settings store per test case.
#ifndef SRTCLIENT_TESTS_APP_TEST_SUPPORT_H
#define SRTCLIENT_TESTS_APP_TEST_SUPPORT_H

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "ui_test_support.h"

namespace apptest {

// Keys and pointer through the X server, as a user's.
using uitest::xdotool;

// Runs fn once on the next visible modal widget of type T, from inside the
// modal loop that shows it. The poll lives as long as the returned timer:
// keep it for the scope of the test step, so a poll left over from one step
// can never act in the next. *ran tells whether fn ran.
template <class T>
[[nodiscard]] std::unique_ptr<QTimer> whenModal(std::function<void(T *)> fn, bool *ran = nullptr)
{
    auto timer = std::make_unique<QTimer>();
    QTimer *t = timer.get();
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, [t, fn, ran] {
        T *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!w || !w->isVisible())
            return;
        t->stop();
        if (ran)
            *ran = true;
        fn(w);
    });
    t->start();
    return timer;
}

// What a message box said; it is closed with OK.
struct Box
{
    bool shown = false;
    QString title;
    QString text;
};

[[nodiscard]] inline std::unique_ptr<QTimer> catchBox(Box *box)
{
    return whenModal<QMessageBox>([box](QMessageBox *m) {
        box->shown = true;
        box->title = m->windowTitle();
        box->text = m->text();
        if (QAbstractButton *ok = m->button(QMessageBox::Ok))
            ok->click();
        else
            m->reject();
    });
}

// Picks `path` in Qt's own file dialog the way a user does, by typing it
// into the name field and pressing OK. A dialog that refuses the name is
// cancelled, so a test fails instead of hanging in its modal loop.
inline void chooseInFileDialog(QFileDialog *dialog, const QString &path)
{
    if (QLineEdit *name = dialog->findChild<QLineEdit *>("fileNameEdit"))
        name->setText(path);
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog's own OK handling
    if (dialog->isVisible())
        dialog->reject();
}

// Takes the place of the desktop's handler for one URL scheme.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    explicit UrlCatcher(const QString &scheme) : m_scheme(scheme)
    {
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(m_scheme); }

    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }

private:
    QString m_scheme;
};

// A settings store of its own, in effect while the object lives.
class FreshSettings
{
public:
    FreshSettings()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    }
    QString path() const { return m_dir.path(); }
    QString file() const
    {
        return m_dir.path() + "/" + QCoreApplication::organizationName() + "/" +
               QCoreApplication::applicationName() + ".conf";
    }

private:
    QTemporaryDir m_dir;
};

} // namespace apptest

#endif
