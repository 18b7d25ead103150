// The address dialog's note that a secret typed while the desktop's keyring
// does not answer will not outlast the program: typed with the real
// keyboard through the X server and read back from the screen. The program
// runs twice: with the test session's keyring (no note ever), and with its
// session bus pointing nowhere (KEYRING_NOTICE_STORE=none: the note once).

#include "SetMediaUri.h"
#include "layout_store.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

bool storeDownExpected()
{
    return qEnvironmentVariable("KEYRING_NOTICE_STORE") == QLatin1String("none");
}

// Waits until the session knows whether the store answers: the dialog has
// asked by then and its own answer came first.
bool waitStoreKnown()
{
    QObject context;
    bool known = false;
    whenCredentialStoreKnown(&context, [&known](bool) { known = true; });
    return QTest::qWaitFor([&] { return known; }, 5000);
}

// Dark text pixels on screen within the widget's rectangle.
int darkPixelsOnScreen(const QWidget *w)
{
    const QPoint g = w->mapToGlobal(QPoint(0, 0));
    const QImage img = QGuiApplication::primaryScreen()
                           ->grabWindow(0, g.x(), g.y(), w->width(), w->height())
                           .toImage();
    int dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            dark += qGray(img.pixel(x, y)) < 100;
    return dark;
}

} // namespace

class TestKeyringNotice : public QObject
{
    Q_OBJECT

private slots:
    void noteOnceWhereTheSecretIsTyped();
};

void TestKeyringNotice::noteOnceWhereTheSecretIsTyped()
{
    const bool down = storeDownExpected();
    // Each step types into a field of a dialog; `note` is whether the note
    // shows after it. The second dialog comes after the note was given.
    struct Step
    {
        int dialog;
        const char *field;
        const char *text;
        bool note;
    } const steps[] = {
        {1, "editUser", "viewer", false},             // a user name is no secret
        {1, "editUrl", "srt://h:1?latency=20", false}, // nor is an address without one
        {1, "editUrl", "&passphrase=typed-secret-1", down},
        {2, "editPass", "zone-password", false},      // said once a session
    };
    std::unique_ptr<SetMediaUri> dlg;
    int shown = 0;
    for (const Step &step : steps) {
        const QString where = QString("dialog %1, %2 \"%3\"").arg(step.dialog).arg(step.field, step.text);
        if (step.dialog != shown) {
            dlg = std::make_unique<SetMediaUri>(QString(), QString(), QString(), nullptr,
                                                Qt::WindowCloseButtonHint);
            dlg->move(200, 200);
            dlg->show();
            QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
            shown = step.dialog;
        }
        auto *field = uitest::child<QLineEdit>(dlg.get(), step.field);
        QVERIFY(field);
        QVERIFY(uitest::clickWidget(field));
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(uitest::xdotool({"type", "--delay", "10", step.text}));
        QTRY_VERIFY2(field->text().endsWith(QLatin1String(step.text)), qPrintable(where));
        QVERIFY(waitStoreKnown());
        QCoreApplication::processEvents();

        auto *note = uitest::child<QLabel>(dlg.get(), "labKeyringNote");
        QVERIFY(note);
        QCOMPARE(note->isVisible(), step.note);
        if (!step.note)
            continue;
        // Inside the dialog as the window system shows it, its text drawn.
        QVERIFY(note->text().contains("will not be remembered"));
        const QRect onScreen(note->mapTo(dlg.get(), QPoint(0, 0)), note->size());
        QVERIFY2(dlg->rect().contains(onScreen), qPrintable(where));
        QTRY_VERIFY2(darkPixelsOnScreen(note) > 50, qPrintable(where));
    }
    QCOMPARE(credentialStoreDown(), down);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no X display; run inside scripts/test-env\n");
        return 77;
    }
    // Before anything reaches for the session bus.
    QTemporaryDir nowhere;
    if (storeDownExpected())
        qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + nowhere.filePath("no-bus")).toUtf8());
    QApplication app(argc, argv);
    QApplication::setOrganizationName("lumarrolabs");
    QApplication::setApplicationName(
        QStringLiteral("srtclient-notice-test-%1").arg(QCoreApplication::applicationPid()));
    TestKeyringNotice test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_keyring_notice.moc"
