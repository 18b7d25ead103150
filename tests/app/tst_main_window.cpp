// The main window as a user meets it, under a real X server with a window
// manager, a real settings store and keyring, and cells playing streams from
// the SRT listener fixture: first start, language, the button row, wall full
// screen, closing and the next start, layout files, the settings command,
// logging, online help and the demo address.

#include "CustomLayoutWidget.h"
#include "LayoutPreview.h"
#include "MediaInfo.h"
#include "layout_store.h"
#include "SrtClient.h"
#include "SystemSetting.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "fail_reason.h"
#include "srt_options.h"
#include "app_test_support.h"
#include "ui_test_support.h"
#include "player_test_util.h"
#include "srt_player.h"
#include "srt_test_listener.h"
#include "stalled_server.h"
#include "stream_time.h"
#include "sys_log.h"
#include "thread_cpu.h"
#include "utils.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QMimeData>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QXmlStreamReader>
#include <QTranslator>
#include <QtTest>

#include <algorithm>
#include <memory>

using apptest::Box;

namespace {

const char APP_NAME[] = "srtclient_tst_main_window";
const QString TITLE = "Lumarro srt client V2.3";

struct ButtonSpec
{
    const char *name;
    const char *icon;
    const char *tip;
};

const ButtonSpec BUTTONS[] = {
    {"btnStopAll", "stopall", "Stop all videos"},
    {"btnMuteAll", "muteall", "Mute all videos"},
    {"btnFullScreen", "full", "Full Screen"},
    {"btnLayoutOne", "1", "One"},
    {"btnLayoutFour", "4", "Four"},
    {"btnLayoutSix", "6", "Six"},
    {"btnLayoutNine", "9", "Nine"},
    {"btnLayoutSixteen", "16", "Sixteen"},
    {"btnLayoutCustom", "custom", "Custom Layout"},
    {"btnSystemSetting", "config", "System setting"},
    {"btnOnlineHelp", "help", "Online help"},
};

QString translationBesideUs()
{
    return QCoreApplication::applicationDirPath() + "/srtclient_zh.qm";
}

QPushButton *button(SrtClient *w, const char *name)
{
    return w->findChild<QPushButton *>(name);
}

bool playing(VideoWidget *cell)
{
    return cell && cell->getPlayer() && cell->getPlayer()->getStats().framesDrawn > 0;
}

QStringList logFiles()
{
    return QDir::current().entryList({"srtclient-*.log"}, QDir::Files, QDir::Name);
}

QString currentLogName()
{
    char name[512];
    log_get_file_name(name, sizeof(name));
    return QString::fromLocal8Bit(name);
}

// The layout of the wall as plain text, for comparisons with a message.
QString describe(WidgetManager *wall)
{
    int rows = 0, cols = 0;
    QList<LayoutZone> zones;
    wall->getLayout(rows, cols, zones);
    QString text = QString("%1x%2").arg(rows).arg(cols);
    for (const LayoutZone &z : zones)
        text += QString(" [%1-%2,%3-%4 %5|%6|%7]")
                    .arg(z.left).arg(z.right).arg(z.top).arg(z.bottom)
                    .arg(z.url, z.acct, z.pass);
    return text;
}

// context + "|" + source -> translation ("" when unfinished) of a .ts file.
QMap<QString, QString> readTs(const QString &path)
{
    QMap<QString, QString> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context, source;
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (!xml.isStartElement())
            continue;
        const QStringView name = xml.name();
        if (name == u"name") {
            context = xml.readElementText();
        } else if (name == u"source") {
            source = xml.readElementText();
        } else if (name == u"translation") {
            const bool unfinished = xml.attributes().value("type") == u"unfinished";
            const QString text = xml.readElementText();
            messages.insert(context + "|" + source, unfinished ? QString() : text);
        }
    }
    return messages;
}

// Whether every character of `text` is drawn with a real glyph of some
// font (the one given or a fallback) and the glyphs leave ink: "glyphs
// drawn", or what is missing. Without a font for the script the text would
// show as boxes (glyph 0) however complete the translation.
QString glyphsDrawn(const QString &shown, const QFont &font)
{
    QString text = shown;
    text.remove(QRegularExpression("\\s")); // blanks leave no ink
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        for (quint32 index : run.glyphIndexes()) {
            if (index == 0)
                return "no glyph in " + raw.familyName();
            const QImage ink = raw.alphaMapForGlyph(index);
            bool any = false;
            for (int y = 0; y < ink.height() && !any; ++y)
                for (int x = 0; x < ink.width() && !any; ++x)
                    any = qAlpha(ink.pixel(x, y)) > 0 || qGray(ink.pixel(x, y)) > 0;
            if (!any)
                return "an empty glyph in " + raw.familyName();
            ++glyphs;
        }
    }
    return glyphs >= text.size() ? QString("glyphs drawn") : QString("too few glyphs");
}

// Child mode: one start of the main window with the settings folder given by
// the parent; prints what a user reads on it, then ends without closing it.
int languageChild()
{
    SrtClient window(nullptr);
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    out.write((window.windowTitle() + "\n").toUtf8());
    out.write((button(&window, "btnStopAll")->toolTip() + "\n").toUtf8());
    out.write((button(&window, "btnSystemSetting")->toolTip() + "\n").toUtf8());
    out.write((glyphsDrawn(button(&window, "btnStopAll")->toolTip(), window.font()) + "\n").toUtf8());
    return 0;
}

// The window's event loop runs: a queued call comes through.
bool answers()
{
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    return waitEvents([&ran] { return ran; }, 2000);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<apptest::FreshSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_startDir;

    std::unique_ptr<SrtClient> start()
    {
        auto w = std::make_unique<SrtClient>(nullptr, Qt::WindowCloseButtonHint |
                                                          Qt::WindowMaximizeButtonHint |
                                                          Qt::WindowMinimizeButtonHint |
                                                          Qt::WindowSystemMenuHint);
        w->showMaximized();
        [&] { QVERIFY(QTest::qWaitForWindowExposed(w.get())); }();
        return w;
    }

    QString makeDir(const QString &name)
    {
        const QString path = m_work->path() + "/" + name;
        QDir().mkpath(path);
        return path;
    }

    // Runs the settings command; `inDialog` acts on the open dialog (and
    // closes it, by Confirm or Cancel).
    bool runSettings(SrtClient *w, std::function<void(SystemSetting *)> inDialog)
    {
        bool ran = false;
        auto driver = apptest::whenModal<SystemSetting>(inDialog, &ran);
        QTest::mouseClick(button(w, "btnSystemSetting"), Qt::LeftButton);
        return ran;
    }

    // A layout file export or import from inside the settings dialog,
    // which is then cancelled (the file operation stays done).
    bool layoutFileFromDialog(SrtClient *w, bool save, const QString &path)
    {
        bool chose = false;
        const bool ran = runSettings(w, [&](SystemSetting *d) {
            auto chooser = apptest::whenModal<QFileDialog>(
                [&](QFileDialog *fd) { apptest::chooseInFileDialog(fd, path); }, &chose);
            QTest::mouseClick(d->findChild<QPushButton *>(save ? "btnSaveLayout" : "btnLoadLayout"),
                              Qt::LeftButton);
            QTest::mouseClick(d->findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
        });
        return ran && chose;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(SRTCLIENT_QM_FILE), SRTCLIENT_QM_FILE);
        m_startDir = QDir::currentPath();
        QFile::remove(translationBesideUs());
    }

    void init()
    {
        m_settings = std::make_unique<apptest::FreshSettings>();
        m_work = std::make_unique<QTemporaryDir>();
        // The log is written to the working folder.
        QDir::setCurrent(m_work->path());
        qunsetenv(SRTCLIENT_DEMO_URL_ENV);
    }

    void cleanup()
    {
        log_close();
        QDir::setCurrent(m_startDir);
        QFile::remove(translationBesideUs());
        m_work.reset();
        m_settings.reset();
    }

    void firstStart()
    {
        auto w = start();
        QCOMPARE(w->windowTitle(), TITLE);
        QCOMPARE(w->property("isTopWindow").toInt(), 1);
        QTRY_VERIFY(w->isMaximized());
        QVERIFY(!(w->windowFlags() & Qt::WindowContextHelpButtonHint));

        WidgetManager *wall = w->getWidgetManager();
        QCOMPARE(describe(wall), QString("2x2 [0-0,0-0 ||] [1-1,0-0 ||] [0-0,1-1 ||] [1-1,1-1 ||]"));
        // The wall takes the whole window above the buttons.
        QTRY_VERIFY(wall->width() == w->width());
        QVERIFY(wall->height() > w->height() - 64);

        // Logging is on by default: a time-stamped file in the working folder.
        const QStringList logs = logFiles();
        QCOMPARE(logs.size(), 1);
        QVERIFY2(QRegularExpression("^srtclient-\\d{8}_\\d{6}\\.log$").match(logs[0]).hasMatch(),
                 qPrintable(logs[0]));
        QCOMPARE(QFileInfo(currentLogName()).fileName(), logs[0]);
        QCOMPARE(log_get_level(), int(LOG_INFO));

        // The button row: order, icons, tooltips, fixed 32 x 32 flat buttons.
        auto *row = w->findChild<QHBoxLayout *>("layoutLayout");
        QVERIFY(row);
        QCOMPARE(row->count(), int(std::size(BUTTONS)) + 2);
        for (int i = 0; i < int(std::size(BUTTONS)); ++i) {
            auto *b = qobject_cast<QPushButton *>(row->itemAt(i)->widget());
            QVERIFY(b);
            QCOMPARE(b->objectName(), QString(BUTTONS[i].name));
            QCOMPARE(b->toolTip(), QString(BUTTONS[i].tip));
            QVERIFY(b->text().isEmpty());
            QVERIFY(b->isFlat());
            QCOMPARE(b->maximumSize(), QSize(32, 32));
            QCOMPARE(b->iconSize(), QSize(32, 32));
            QVERIFY2(!b->icon().isNull(), BUTTONS[i].icon);
            QVERIFY(QFile::exists(QString(":/res/Resources/%1.png").arg(BUTTONS[i].icon)));
        }
        QVERIFY(row->itemAt(int(std::size(BUTTONS)))->spacerItem());
        // Then the wall clock, off until the settings turn it on.
        auto *clock = qobject_cast<QLabel *>(row->itemAt(int(std::size(BUTTONS)) + 1)->widget());
        QVERIFY(clock);
        QCOMPARE(clock->objectName(), QString("labelClock"));
        QVERIFY(!clock->isVisible());
    }

    // sysLang, the locale of the session and whether the translation file
    // lies beside the executable decide the language at start-up.
    void language_data()
    {
        QTest::addColumn<int>("sysLang");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<bool>("chinese");

        QTest::newRow("system, Chinese locale") << 0 << "zh_CN.UTF-8" << true << true;
        QTest::newRow("system, English locale") << 0 << "en_US.UTF-8" << true << false;
        QTest::newRow("system, Chinese locale, no file") << 0 << "zh_CN.UTF-8" << false << false;
        QTest::newRow("English on a Chinese system") << 1 << "zh_CN.UTF-8" << true << false;
        QTest::newRow("Chinese") << 2 << "C" << true << true;
        QTest::newRow("Chinese, no file") << 2 << "C" << false << false;
        QTest::newRow("unknown value") << 7 << "zh_CN.UTF-8" << true << false;
    }

    void language()
    {
        QFETCH(int, sysLang);
        QFETCH(QString, locale);
        QFETCH(bool, withFile);
        QFETCH(bool, chinese);

        saveSysLang(sysLang);
        QSettings().sync();
        if (withFile)
            QVERIFY(QFile::copy(SRTCLIENT_QM_FILE, translationBesideUs()));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SRTCLIENT_TEST_CHILD", "language");
        env.insert("XDG_CONFIG_HOME", m_settings->path());
        env.remove("LC_ALL");
        env.remove("LC_MESSAGES");
        env.remove("LANGUAGE");
        env.insert("LANG", locale);
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(m_work->path());
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join('|')));
        QCOMPARE(lines[0], TITLE); // never translated
        QCOMPARE(lines[1], chinese ? QString::fromUtf8("停止所有视频") : QString("Stop all videos"));
        QCOMPARE(lines[2], chinese ? QString::fromUtf8("系统设置") : QString("System setting"));
        // A Chinese interface needs a font with its glyphs (install-deps).
        QCOMPARE(lines.value(3), QString("glyphs drawn"));
    }

    // Every translatable text of the interface, as the sources have them
    // now, is in the shipped translation, translated.
    // Every reason the SRT client can give for a failed connection reaches
    // the Chinese interface translated.
    void failureReasonsTranslated()
    {
        QTranslator zh;
        QVERIFY(zh.load(SRTCLIENT_QM_FILE));
        QCoreApplication::installTranslator(&zh);
        QStringList untranslated;
        QList<int> codes;
        for (int c = 0; c < 40; ++c)
            codes << c;
        for (int c = 1000; c < 1600; c += 1)
            codes << c;
        codes << 2000 << 5000;
        QStringList reasons;
        for (int c : codes)
            reasons << QString::fromUtf8(srt_reject_text(c));
        reasons << "host not found" << "cannot wait for data" << "waiting for data failed"
                << "connection lost: the peer closed it or stopped answering"
                << "passphrase must have 10 to 79 characters" << "option latency not accepted"
                << "cannot listen on port 9000: Operation not permitted";
        reasons.removeDuplicates();
        for (const QString &r : reasons)
            if (translatedReason(r) == r)
                untranslated << r;
        const QString shaped = translatedReason("option latency not accepted");
        QCoreApplication::removeTranslator(&zh);
        QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(" | ")));
        QCOMPARE(shaped, QString("不接受选项 latency"));
    }

    void translationComplete()
    {
        QTemporaryDir dir;
        const QString fresh = dir.path() + "/fresh.ts";
        QProcess lupdate;
        lupdate.start(SRTCLIENT_LUPDATE, {"-no-obsolete", "-locations", "none", "-silent",
                                          SRTCLIENT_UI_SOURCE_DIR, "-ts", fresh});
        QVERIFY(lupdate.waitForFinished(60000));
        QCOMPARE(lupdate.exitCode(), 0);

        const QMap<QString, QString> wanted = readTs(fresh);
        const QMap<QString, QString> shipped = readTs(SRTCLIENT_TS_FILE);
        QVERIFY(wanted.size() > 50);
        QStringList missing, untranslated;
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            if (!shipped.contains(it.key()))
                missing << it.key();
            else if (shipped.value(it.key()).isEmpty())
                untranslated << it.key();
        }
        QVERIFY2(missing.isEmpty(), qPrintable("not in srtclient_zh.ts: " + missing.join(", ")));
        QVERIFY2(untranslated.isEmpty(), qPrintable("untranslated: " + untranslated.join(", ")));
    }

    // The window comes back where and as large as it was left; the first
    // start is maximised.
    void geometryRestored()
    {
        {
            SrtClient w(nullptr);
            w.showAsSaved();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QTRY_VERIFY(w.isMaximized());
            w.showNormal();
            w.setGeometry(150, 120, 800, 560);
            QTRY_COMPARE(w.geometry().size(), QSize(800, 560));
            QTest::qWait(300);
            QVERIFY(w.close());
        }
        SrtClient w(nullptr);
        w.showAsSaved();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.isMaximized());
        QTRY_COMPARE(w.geometry().size(), QSize(800, 560));
        QTRY_VERIFY((w.geometry().topLeft() - QPoint(150, 120)).manhattanLength() < 40);
    }

    // Escape and Return typed into the main window change nothing: no
    // button of the row has the focus or is the default, so Return does not
    // press Stop all. F11 puts the wall into full screen and back.
    void keysInTheMainWindow()
    {
        auto w = start();
        VideoWidget *cell = w->getWidgetManager()->getWidget(0);
        const QString url = QStringLiteral("srt://127.0.0.1:9"); // nobody answers there
        cell->setMediaInfo(url, QString(), QString());
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        for (const char *name : {"btnStopAll", "btnMuteAll", "btnFullScreen"}) {
            QPushButton *b = button(w.get(), name);
            QVERIFY2(!b->hasFocus() && !b->isDefault() && !b->autoDefault(), name);
        }
        QVERIFY(apptest::xdotool({"key", "Escape", "key", "Return", "key", "KP_Enter"}));
        QTest::qWait(300);
        QVERIFY(w->isVisible());
        QCOMPARE(w->result(), 0);
        QVERIFY(!w->isWallFullScreen());
        QCOMPARE(cell->url, url);

        QVERIFY(apptest::xdotool({"key", "F11"}));
        QTRY_VERIFY(w->isWallFullScreen() && w->getWallContainer()->isVisible());
        QTest::qWait(300);
        QVERIFY(apptest::xdotool({"key", "F11"}));
        QTRY_VERIFY(!w->isWallFullScreen() && w->isVisible());
        QCOMPARE(cell->url, url);

        // S solos the selected cell, and in the full-screen wall ends it.
        WidgetManager *wall = w->getWidgetManager();
        wall->slotWidgetSelecting(cell);
        QVERIFY(apptest::xdotool({"key", "s"}));
        QTRY_COMPARE(wall->getSoloWidget(), cell);
        QVERIFY(apptest::xdotool({"key", "F11"}));
        QTRY_VERIFY(w->isWallFullScreen() && w->getWallContainer()->isVisible());
        QTest::qWait(300);
        QVERIFY(apptest::xdotool({"key", "s"}));
        QTRY_VERIFY(!wall->getSoloWidget());
        QVERIFY(apptest::xdotool({"key", "F11"}));
        QTRY_VERIFY(!w->isWallFullScreen() && w->isVisible());
    }

    void wallFullScreenAndBack()
    {
        auto w = start();
        QWidget *wall = w->getWallContainer();
        QPushButton *full = button(w.get(), "btnFullScreen");
        QTest::mouseClick(full, Qt::LeftButton);

        QVERIFY(wall->isWindow());
        QCOMPARE(wall->windowFlags() & ~Qt::Window, Qt::WindowFlags(Qt::FramelessWindowHint));
        QTRY_VERIFY(wall->isVisible() && wall->isMaximized());
        QTRY_COMPARE(wall->geometry().size(), wall->screen()->availableGeometry().size());
        QVERIFY(!w->isVisible());
        QCOMPARE(QWidget::keyboardGrabber(), static_cast<QWidget *>(w.get()));
        QVERIFY(QTest::qWaitForWindowExposed(wall));

        // Keys typed into the full-screen wall reach the hidden main window;
        // only Escape brings the wall back.
        QTest::keyClick(wall->windowHandle(), Qt::Key_A);
        QTest::qWait(100);
        QVERIFY(w->isWallFullScreen());
        QTest::keyClick(wall->windowHandle(), Qt::Key_Escape);

        QTRY_VERIFY(w->isVisible());
        QVERIFY(!w->isWallFullScreen());
        QCOMPARE(wall->parentWidget(), static_cast<QWidget *>(w.get()));
        QVERIFY(!wall->isWindow());
        QVERIFY(!QWidget::keyboardGrabber());
        auto *top = qobject_cast<QVBoxLayout *>(w->layout());
        QCOMPARE(top->indexOf(wall), 0);
        QCOMPARE(top->itemAt(1)->layout(), w->findChild<QHBoxLayout *>("layoutLayout"));
        // Above the buttons on screen, not below them.
        QTRY_VERIFY(wall->geometry().bottom() < full->geometry().top());
        QTRY_VERIFY(wall->height() > w->height() - 64);
        QCOMPARE(wall->geometry().top(), 0);

        // And the way works a second time.
        QTest::mouseClick(full, Qt::LeftButton);
        QTRY_VERIFY(!w->isVisible());
        QTest::keyClick(wall->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(w->isVisible());
        QCOMPARE(qobject_cast<QVBoxLayout *>(w->layout())->indexOf(wall), 0);

        // Closed while the wall is full screen: no window is left behind.
        QTest::mouseClick(full, Qt::LeftButton);
        QTRY_VERIFY(wall->isWindow() && wall->isVisible());
        w->close();
        QVERIFY(!wall->isWindow());
        QTRY_VERIFY(!wall->isVisible() && !w->isVisible());
        QVERIFY(!QWidget::keyboardGrabber());
    }

    // The fixed layout buttons and the custom layout editor.
    void layoutButtons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("cells");
        QTest::addColumn<int>("rows");

        QTest::newRow("one") << "btnLayoutOne" << 1 << 1;
        QTest::newRow("four") << "btnLayoutFour" << 4 << 2;
        QTest::newRow("six") << "btnLayoutSix" << 6 << 3;
        QTest::newRow("nine") << "btnLayoutNine" << 9 << 3;
        QTest::newRow("sixteen") << "btnLayoutSixteen" << 16 << 4;
    }

    void layoutButtons()
    {
        QFETCH(QString, name);
        QFETCH(int, cells);
        QFETCH(int, rows);

        auto w = start();
        QTest::mouseClick(button(w.get(), "btnLayoutSixteen"), Qt::LeftButton);
        QTest::mouseClick(button(w.get(), qPrintable(name)), Qt::LeftButton);
        QCOMPARE(w->getWidgetManager()->getWidgetNums(), cells);
        QCOMPARE(w->getWidgetManager()->getRows(), rows);
    }

    void customLayout_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }

    void customLayout()
    {
        QFETCH(bool, confirm);
        auto w = start();
        const QString before = describe(w->getWidgetManager());
        bool ran = false;
        auto driver = apptest::whenModal<CustomLayoutWidget>(
            [&](CustomLayoutWidget *d) {
                d->findChild<QComboBox *>("cmbGridRows")->setCurrentIndex(1); // 2 rows
                d->findChild<QComboBox *>("cmbGridCols")->setCurrentIndex(2); // 3 columns
                QWidget *editor = d->findChild<QWidget *>("zoneWidget");
                const int cw = editor->width() / 3, rh = editor->height() / 2;
                // A drag over the first two columns of the top row.
                QTest::mousePress(editor, Qt::LeftButton, {}, QPoint(cw / 2, rh / 2));
                QMouseEvent move(QEvent::MouseMove, QPointF(cw + cw / 2, rh / 2),
                                 editor->mapToGlobal(QPointF(cw + cw / 2, rh / 2)),
                                 Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(editor, &move);
                QTest::mouseRelease(editor, Qt::LeftButton, {}, QPoint(cw + cw / 2, rh / 2));
                QTest::mouseClick(d->findChild<QPushButton *>(confirm ? "btnConfirm" : "btnCancel"),
                                  Qt::LeftButton);
            },
            &ran);
        QTest::mouseClick(button(w.get(), "btnLayoutCustom"), Qt::LeftButton);
        QVERIFY(ran);
        QCOMPARE(describe(w->getWidgetManager()),
                 confirm ? QString("2x3 [0-1,0-0 ||]") : before);
    }

    // Stop all empties every cell on the wall; mute all mutes the playing.
    void stopAllAndMuteAll()
    {
        SrtTestListener source;
        QVERIFY(source.start(TEST_MEDIA_DIR "/h264_aac.ts"));
        const QString url = QString("srt://127.0.0.1:%1?streamid=a").arg(source.port());
        auto w = start();
        WidgetManager *wall = w->getWidgetManager();
        wall->getWidget(0)->setMediaInfo(url, "u", "p");
        wall->getWidget(3)->setMediaInfo(url, QString(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(playing(wall->getWidget(0)) && playing(wall->getWidget(3)),
                                 20000);

        QTest::mouseClick(button(w.get(), "btnMuteAll"), Qt::LeftButton);
        QVERIFY(wall->getWidget(0)->isMuted());
        QVERIFY(wall->getWidget(3)->isMuted());
        QVERIFY(!wall->getWidget(1)->isMuted()); // no stream, nothing to mute
        QCOMPARE(button(w.get(), "btnMuteAll")->toolTip(), QString("Unmute all videos"));
        // A toggle: the next click gives every cell its sound back.
        QTest::mouseClick(button(w.get(), "btnMuteAll"), Qt::LeftButton);
        QVERIFY(!wall->getWidget(0)->isMuted());
        QVERIFY(!wall->getWidget(3)->isMuted());
        QCOMPARE(button(w.get(), "btnMuteAll")->toolTip(), QString("Mute all videos"));
        // One muted by hand: the click mutes the rest rather than unmuting it.
        wall->getWidget(0)->setMuted(true);
        QTest::mouseClick(button(w.get(), "btnMuteAll"), Qt::LeftButton);
        QVERIFY(wall->getWidget(0)->isMuted());
        QVERIFY(wall->getWidget(3)->isMuted());

        QTest::mouseClick(button(w.get(), "btnStopAll"), Qt::LeftButton);
        for (int i = 0; i < 4; ++i) {
            QVERIFY(wall->getWidget(i)->url.isEmpty());
            QVERIFY(!wall->getWidget(i)->getPlayer());
        }
        QVERIFY(source.waitForDisconnect(10000));
    }

    // The sound server stops answering while two cells play with sound,
    // long enough for a cell to give its output up and open a new one
    // (which the stalled server holds up): mute all, unmute and stop all
    // still answer at once, and what was asked holds once the server is
    // back. Against a sound server of the test's own (private-pulse).
    void soundServerStalled()
    {
        const pid_t server = StalledServer::ownServer();
        if (server <= 0)
            QSKIP("needs a sound server of its own that it may stop (PRIVATE_PULSE_PID)");
        SrtTestListener source;
        QVERIFY(source.start(TEST_MEDIA_DIR "/h264_aac.ts"));
        const QString url = QString("srt://127.0.0.1:%1?streamid=a").arg(source.port());
        auto w = start();
        WidgetManager *wall = w->getWidgetManager();
        VideoWidget *cells[] = {wall->getWidget(0), wall->getWidget(3)};
        for (VideoWidget *cell : cells)
            cell->setMediaInfo(url, QString(), QString());
        QVERIFY2(waitEvents([] { return ownSinkInputs().size() == 2; }, 20000),
                 "the two cells' sound did not reach the sink");
        QPushButton *muteAll = button(w.get(), "btnMuteAll");
        auto clickMuteAll = [&](bool muted) {
            QTest::mouseClick(muteAll, Qt::LeftButton);
            for (VideoWidget *cell : cells)
                QCOMPARE(cell->isMuted(), muted);
            QCOMPARE(muteAll->toolTip(), muted ? QString("Unmute all videos")
                                               : QString("Mute all videos"));
        };

        auto stall = std::make_unique<StalledServer>(server);
        QVERIFY(stall->stopped());
        clickMuteAll(true);
        const auto reopened = [&] {
            for (VideoWidget *cell : cells)
                if (cell->getPlayer()->getStats().audioReopened > 0)
                    return true;
            return false;
        };
        QVERIFY2(waitEvents(reopened, 10000), "no cell gave its stalled output up");
        QVERIFY(answers());
        clickMuteAll(false);
        clickMuteAll(true);
        QVERIFY(answers());
        QVERIFY2(!stall->heldUp(), "mute all waited for the stalled sound server");

        // Back: both cells play again, silent as muted; the silence is the
        // mute's, the unmuted sound is heard.
        stall->resume();
        QVERIFY2(waitEvents([] { return ownSinkInputs().size() == 2; }, 20000),
                 "the cells' sound did not come back after the server resumed");
        const auto soundOfAll = [](bool loud) {
            for (int input : ownSinkInputs()) {
                double rms = 0, share = 0;
                analyseTone(captureOwnSound(input, 1000), 1000.0, &rms, &share);
                if (loud ? rms <= 1000 : rms >= 50) {
                    qWarning("sink input %d: rms %.0f", input, rms);
                    return false;
                }
            }
            return true;
        };
        // The reopened output may start with a moment of sound.
        QVERIFY2(waitEvents([&] { return soundOfAll(false); }, 8000), "muted cells heard");
        clickMuteAll(false);
        QVERIFY2(waitEvents([&] { return soundOfAll(true); }, 8000), "unmuted cells not heard");

        // Stop all with the server stalled again: the cells empty at once,
        // their sound streams go once the server is back.
        stall = std::make_unique<StalledServer>(server);
        QTest::mouseClick(button(w.get(), "btnStopAll"), Qt::LeftButton);
        for (VideoWidget *cell : cells) {
            QVERIFY(cell->url.isEmpty());
            QVERIFY(!cell->getPlayer());
        }
        QVERIFY(answers());
        QVERIFY2(!stall->heldUp(), "stop all waited for the stalled sound server");
        stall->resume();
        QVERIFY2(waitEvents([] { return ownSinkInputs().isEmpty(); }, 10000),
                 "sound streams left after stop all");
        QVERIFY(source.waitForDisconnect(10000));
    }

    // Closing saves the wall with its streams (passwords in the keyring, not
    // in the file), stops the cells and finishes recordings; the next start
    // brings the same cells back, playing.
    void closeAndNextStart()
    {
        SrtTestListener source;
        QVERIFY(source.start(TEST_MEDIA_DIR "/h264_aac.ts"));
        const QString urlA = QString("srt://127.0.0.1:%1?streamid=cam-a").arg(source.port());
        const QString urlB = QString("srt://127.0.0.1:%1?streamid=cam-b").arg(source.port());
        const QString recordDir = makeDir("record");
        saveRecordPath(recordDir);

        auto w = start();
        WidgetManager *wall = w->getWidgetManager();
        QTest::mouseClick(button(w.get(), "btnLayoutSix"), Qt::LeftButton);
        wall->getWidget(0)->setMediaInfo(urlA, "alice", "s3cret-A");
        wall->getWidget(4)->setMediaInfo(urlB, "bob", "s3cret-B");
        QTRY_VERIFY_WITH_TIMEOUT(playing(wall->getWidget(0)) && playing(wall->getWidget(4)),
                                 20000);
        wall->getWidget(4)->slotRecord();
        CSrtPlayer *recorder = wall->getWidget(4)->getPlayer();
        QVERIFY(recorder->isRecording());
        // 2.5 s of the stream, however long reception is held up meanwhile.
        QVERIFY(waitStreamTime(recorder, 2500));
        const QString saved = describe(wall);

        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
        for (int i = 0; i < wall->getWidgetNums(); ++i)
            QVERIFY(!wall->getWidget(i)->getPlayer());
        QVERIFY(source.waitForDisconnect(10000));

        // The recording is a finished file: no side index left, readable.
        const QStringList avis = QDir(recordDir).entryList({"*.avi"}, QDir::Files);
        QCOMPARE(avis.size(), 1);
        QVERIFY(QDir(recordDir).entryList({"*.idx"}, QDir::Files).isEmpty());
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                "csv=p=0", recordDir + "/" + avis[0]});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        const QByteArray duration = probe.readAllStandardOutput().trimmed();
        QVERIFY2(duration.toDouble() > 0.2, duration.constData());

        // The settings file has the addresses and user names, no password.
        QSettings().sync();
        QFile conf(m_settings->file());
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QByteArray stored = conf.readAll();
        QVERIFY(stored.contains("cam-a") && stored.contains("bob"));
        QVERIFY(!stored.contains("s3cret"));
        w.reset();

        const int callers = source.connectionCount();
        auto again = start();
        WidgetManager *wall2 = again->getWidgetManager();
        QCOMPARE(describe(wall2), saved);
        QVERIFY(source.waitForConnections(callers + 2, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(playing(wall2->getWidget(0)) && playing(wall2->getWidget(4)),
                                 20000);
        QVERIFY(!wall2->getWidget(1)->getPlayer());
        again->close();
    }

    // A layout exported through the settings dialog and imported again
    // reproduces the wall, credentials included.
    void layoutFileRoundTrip()
    {
        auto w = start();
        WidgetManager *wall = w->getWidgetManager();
        QTest::mouseClick(button(w.get(), "btnLayoutSix"), Qt::LeftButton);
        // Nobody listens on these: the cells keep their addresses and retry.
        wall->getWidget(0)->setMediaInfo("srt://127.0.0.1:9?streamid=x", "ann", "pw <&>\"");
        wall->getWidget(5)->setMediaInfo("srt://127.0.0.1:10", QString(), "only-pass");
        const QString exported = describe(wall);
        const QString file = m_work->path() + "/wall.xml";

        Box saved;
        auto notice = apptest::catchBox(&saved);
        QVERIFY(layoutFileFromDialog(w.get(), true, file));
        QVERIFY(QFile::exists(file));
        QVERIFY(saved.shown);
        QCOMPARE(saved.text, "The layout was saved to " + file + ".");
        // No password of the wall in the file: the keyring has them.
        QFile xml(file);
        QVERIFY(xml.open(QIODevice::ReadOnly));
        const QByteArray text = xml.readAll();
        QVERIFY(!text.contains("only-pass") && !text.contains("pw &lt;"));
        QTest::mouseClick(button(w.get(), "btnStopAll"), Qt::LeftButton);
        QTest::mouseClick(button(w.get(), "btnLayoutSixteen"), Qt::LeftButton);
        QVERIFY(describe(wall) != exported);

        // The import is shown first and applied from its preview.
        auto preview = apptest::whenModal<LayoutPreview>([](LayoutPreview *p) {
            QTest::mouseClick(p->findChild<QPushButton *>("btnApply"), Qt::LeftButton);
        });
        QVERIFY(layoutFileFromDialog(w.get(), false, file));
        QCOMPARE(describe(wall), exported);
    }

    // Failed exports and imports are reported by the dialog; the wall stays.
    void layoutFileFailures_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QByteArray>("content"); // written first unless empty
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");

        QTest::newRow("export into a missing folder") << true << QByteArray() << "Save layout"
                                                      << "Save layout file failed!";
        QTest::newRow("import of nothing") << false << QByteArray(" ") << "Load layout"
                                           << "Load layout file failed!\nThe file is empty.";
        QTest::newRow("import, wrong root")
            << false << QByteArray("<layout rows=\"1\" cols=\"1\"><zone/></layout>")
            << "Load layout"
            << "Invalid file format!\nThe file is no layout (its root is \"layout\", not "
               "\"Layout\").";
        QTest::newRow("import, 65 rows")
            << false << QByteArray("<Layout rows=\"65\" cols=\"1\"><zone/></Layout>")
            << "Load layout" << "Invalid file format!\nThe grid has 65 rows; a layout has 1 to 64.";
        QTest::newRow("import, no zone")
            << false << QByteArray("<Layout rows=\"2\" cols=\"2\"/>") << "Load layout"
            << "Invalid file format!\nThe file holds no zone.";
    }

    void layoutFileFailures()
    {
        QFETCH(bool, save);
        QFETCH(QByteArray, content);
        QFETCH(QString, title);
        QFETCH(QString, message);

        auto w = start();
        const QString before = describe(w->getWidgetManager());
        QString path = m_work->path() + (save ? "/missing/wall.xml" : "/bad.xml");
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        Box box;
        auto boxCatcher = apptest::catchBox(&box);
        QVERIFY(layoutFileFromDialog(w.get(), save, path));
        QVERIFY(box.shown);
        QCOMPARE(box.title, title);
        QCOMPARE(box.text, message);
        QCOMPARE(describe(w->getWidgetManager()), before);
    }

    // Crafted layout files handed to the import: each refused whole with a
    // clear message, quickly, the wall and the stored settings as they were.
    void craftedLayoutFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");

        auto file = [](int rows, int cols, int count, bool overlapping, const QByteArray &url) {
            QByteArray xml = QStringLiteral("<?xml version=\"1.0\"?>\n<Layout rows=\"%1\" "
                                            "cols=\"%2\">\n").arg(rows).arg(cols).toUtf8();
            for (int i = 0; i < count; ++i) {
                const int c = overlapping ? 0 : i % cols, r = overlapping ? 0 : (i / cols) % rows;
                xml += QStringLiteral("<zone left=\"%1\" right=\"%2\" top=\"%3\" bottom=\"%4\" "
                                      "url=\"").arg(c).arg(overlapping ? cols - 1 : c).arg(r)
                           .arg(overlapping ? rows - 1 : r).toUtf8()
                       + url + "\"/>\n";
            }
            return xml + "</Layout>\n";
        };
        QTest::newRow("100,000 zones") << file(63, 63, 100000, false, "srt://h:1")
                                       << "Invalid file format!\nMore than 4096 zones.";
        QTest::newRow("1,000 overlapping zones")
            << file(8, 8, 1000, true, "srt://h:1") << "Invalid file format!\nZone 2 overlaps zone 1.";
        QByteArray late = file(64, 64, 3000, false, "");
        late.insert(late.size() - 200 * 1024 / 100, "\xc0");
        QTest::newRow("a bad byte late in the file") << late << "Load layout file failed!\nLine ";
        QTest::newRow("an entity in a url") << file(2, 2, 1, false, "srt://h:1?streamid=&cam;")
                                            << "Load layout file failed!\nLine 3, column ";
    }

    void craftedLayoutFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString path = m_work->path() + "/crafted.xml";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();

        auto w = start();
        WidgetManager *wall = w->getWidgetManager();
        QTest::mouseClick(button(w.get(), "btnLayoutSix"), Qt::LeftButton);
        wall->getWidget(2)->setMediaInfo("srt://127.0.0.1:9?streamid=kept", "ann", "");
        const QString before = describe(wall);
        QSettings().sync();
        const QByteArray stored = QFile::exists(m_settings->file()) ? [&] {
            QFile conf(m_settings->file());
            conf.open(QIODevice::ReadOnly);
            return conf.readAll();
        }() : QByteArray();

        QSignalSpy results(w.get(), &SrtClient::loadLayoutResult);
        const long long cpu = threadCpuMs();
        w->slotLoadLayoutFromFile(path);
        const long long took = threadCpuMs() - cpu;
        QVERIFY2(took < 1000, qPrintable(QString::number(took)));
        QCOMPARE(results.count(), 1);
        QCOMPARE(results.at(0).at(0).toInt(), 0);
        const QString message = results.at(0).at(1).toString();
        QVERIFY2(message.startsWith(reason), qPrintable(message));
        QCOMPARE(describe(wall), before);
        QFile conf(m_settings->file());
        QCOMPARE(conf.open(QIODevice::ReadOnly) ? conf.readAll() : QByteArray(), stored);
    }

    // A settings file whose saved layout breaks the rule (an invalid grid):
    // a notice, four cells for this run, and the stored layout untouched on
    // disk until the user changes the wall.
    void brokenSavedLayoutKept()
    {
        const QByteArray ini = "[General]\nlayout_Rows=0\nlayout_Cols=3\n"
                               "zones\\1\\left=0\nzones\\1\\right=0\nzones\\1\\top=0\n"
                               "zones\\1\\bottom=0\nzones\\1\\url=srt://cam.example:9000\n"
                               "zones\\size=1\n";
        QDir().mkpath(QFileInfo(m_settings->file()).path());
        {
            QFile f(m_settings->file());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
        // What the file holds, but for the window's place (which a close
        // stores too, and which makes the store write the file anew).
        auto values = [](const QString &file) {
            QSettings ini(file, QSettings::IniFormat);
            QStringList out;
            for (const QString &key : ini.allKeys())
                if (key != "windowGeometry")
                    out << key + "=" + ini.value(key).toString();
            out.sort();
            return out.join('\n');
        };
        const QString original = m_work->path() + "/original.ini";
        {
            QFile f(original);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
        auto readStored = [&] {
            QFile f(m_settings->file());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        for (int run = 0; run < 2; ++run) {
            auto w = start();
            QMessageBox *notice = nullptr;
            QTRY_VERIFY((notice = w->findChild<QMessageBox *>()) && notice->isVisible());
            QVERIFY2(notice->text().startsWith("The saved wall layout was not used: The grid has 0 "
                                               "rows; a layout has 1 to 64."),
                     qPrintable(notice->text()));
            QVERIFY(!notice->isModal());
            QCOMPARE(describe(w->getWidgetManager()),
                     QString("2x2 [0-0,0-0 ||] [1-1,0-0 ||] [0-0,1-1 ||] [1-1,1-1 ||]"));
            if (run == 1)
                QTest::mouseClick(button(w.get(), "btnLayoutNine"), Qt::LeftButton);
            QVERIFY(w->close());
            QSettings().sync();
            if (run == 0)
                QCOMPARE(values(m_settings->file()), values(original));
        }
        // Changed by the user: the wall he left is what is stored now.
        QVERIFY(readStored().contains("layout_Rows=3"));
        Layout back;
        QVERIFY(getLayout(back));
        QCOMPARE(back.zones.size(), 9);
    }

    // A password inside an address is kept like a passphrase: never in the
    // settings file (mode 0600), masked where the address is shown, and back
    // in the cell at the next start.
    void userPasswordInAddress()
    {
        const QString url = "srt://viewer:door-secret-9@127.0.0.1:9?streamid=cam";
        {
            auto w = start();
            w->getWidgetManager()->getWidget(1)->setMediaInfo(url, "", "");
            QCOMPARE(MediaInfo::maskSecrets(url), QString("srt://viewer:***@127.0.0.1:9?streamid=cam"));
            QVERIFY(w->close());
        }
        QSettings().sync();
        QFile conf(m_settings->file());
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QByteArray stored = conf.readAll();
        QVERIFY(!stored.contains("door-secret"));
        QVERIFY(stored.contains("srt://viewer:********@127.0.0.1:9"));
        QCOMPARE(QFileInfo(m_settings->file()).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        auto again = start();
        QCOMPARE(again->getWidgetManager()->getWidget(1)->url, url);
    }

    // An srt:// text dropped on a cell or pasted (Ctrl+V) into the selected
    // cell becomes that cell's address; other texts change nothing.
    void dropAndPasteAddress()
    {
        auto w = start();
        WidgetManager *wall = w->getWidgetManager();
        VideoWidget *target = wall->getWidget(3);
        const QPoint centre = target->geometry().center();
        auto drop = [&](const QString &text) {
            QMimeData data;
            data.setText(text);
            QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(wall, &enter);
            QDragMoveEvent move(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(wall, &move);
            if (!move.isAccepted())
                return false;
            QDropEvent dropped(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton,
                               Qt::NoModifier);
            QCoreApplication::sendEvent(wall, &dropped);
            return dropped.isAccepted();
        };
        QVERIFY(!drop("http://example.org/x"));
        QVERIFY(!drop("srt://" + QString(600, 'h')));
        QVERIFY(target->url.isEmpty());
        QVERIFY(drop("  srt://127.0.0.1:9?streamid=dropped\nsecond line"));
        QCOMPARE(target->url, QString("srt://127.0.0.1:9?streamid=dropped"));

        VideoWidget *selected = wall->getWidget(1);
        wall->slotWidgetSelecting(selected);
        QGuiApplication::clipboard()->setText("srt://127.0.0.1:9?streamid=pasted");
        QTest::keyClick(w.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(selected->url, QString("srt://127.0.0.1:9?streamid=pasted"));
        QCOMPARE(target->url, QString("srt://127.0.0.1:9?streamid=dropped"));
        QGuiApplication::clipboard()->setText("not an address");
        QTest::keyClick(w.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(selected->url, QString("srt://127.0.0.1:9?streamid=pasted"));
    }

    // Without a browser the help command says where the help is.
    void helpWithoutBrowser()
    {
        auto w = start();
        QDesktopServices::setUrlHandler("https", nullptr, nullptr);
        // No xdg-open and no browser on the path: nothing can open a page.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_work->path()));
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
        Box box;
        auto catcher = apptest::catchBox(&box);
        QTest::mouseClick(button(w.get(), "btnOnlineHelp"), Qt::LeftButton);
        qputenv("PATH", path);
        if (!box.shown)
            QSKIP("the desktop opened a browser");
        QCOMPARE(box.title, QString("Online help"));
        QVERIFY2(box.text.endsWith("https://www.lumarrolabs.com/support/srt-client/index.html"),
                 qPrintable(box.text));
    }

    // The settings command: a confirmed dialog switches logging at once and
    // becomes the window's configuration; a cancelled one changes nothing.
    void loggingSwitchedAtOnce()
    {
        auto w = start();
        QVERIFY(!currentLogName().isEmpty());

        auto setLog = [&](bool on, int level, bool confirm) {
            return runSettings(w.get(), [=](SystemSetting *d) {
                d->findChild<QCheckBox *>("chkEnableLog")->setChecked(on);
                d->findChild<QComboBox *>("cmbLogLevel")->setCurrentIndex(level);
                QTest::mouseClick(d->findChild<QPushButton *>(confirm ? "btnConfirm" : "btnCancel"),
                                  Qt::LeftButton);
            });
        };

        // Cancelled: the log, its level and the configuration stay.
        const QString first = currentLogName();
        QVERIFY(setLog(false, LOG_ERR, false));
        QCOMPARE(currentLogName(), first);
        QCOMPARE(log_get_level(), int(LOG_INFO));
        QVERIFY(w->getSysConfig().enableLog);
        QVERIFY(!QSettings().contains("enableLog"));

        // Off: the log closes at once and the new level applies.
        QVERIFY(setLog(false, LOG_ERR, true));
        QVERIFY(currentLogName().isEmpty());
        QCOMPARE(log_get_level(), int(LOG_ERR));
        QVERIFY(!w->getSysConfig().enableLog);
        QCOMPARE(w->getSysConfig().logLevel, int(LOG_ERR));
        QVERIFY(!getEnableLogFlag());

        // On again: a new time-stamped file at once, written to at the level.
        QTest::qWait(1100); // a new second, so a new name
        QVERIFY(setLog(true, LOG_DBG, true));
        const QString second = currentLogName();
        QVERIFY(!second.isEmpty());
        QVERIFY(second != first);
        QCOMPARE(QFileInfo(second).absolutePath(), QDir::currentPath());
        QCOMPARE(log_get_level(), int(LOG_DBG));
        QVERIFY(log_print(LOG_DBG, "%s, marker-debug\r\n", __FUNCTION__) > 0);
        QVERIFY(log_print(LOG_TRACE, "%s, marker-trace\r\n", __FUNCTION__) == 0);
        QFile log(second);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(text.contains("marker-debug"));
        QVERIFY(!text.contains("marker-trace"));
        QCOMPARE(logFiles().size(), 2);
    }

    void onlineHelp_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("opened");

        const QString path = "/support/srt-client/index.html";
        QTest::newRow("default") << QString() << "https://www.lumarrolabs.com" + path;
        QTest::newRow("own host") << "help.example.org" << "https://help.example.org" + path;
        QTest::newRow("address") << "192.0.2.7" << "https://192.0.2.7" + path;
        QTest::newRow("text with a path") << "evil.example/x?y=1"
                                          << "https://www.lumarrolabs.com" + path;
        QTest::newRow("text with a user part") << "me@evil.example"
                                               << "https://www.lumarrolabs.com" + path;
    }

    void onlineHelp()
    {
        QFETCH(QString, stored);
        QFETCH(QString, opened);
        if (!stored.isEmpty())
            saveHelpHost(stored);
        apptest::UrlCatcher web("https");
        auto w = start();
        QTest::mouseClick(button(w.get(), "btnOnlineHelp"), Qt::LeftButton);
        QCOMPARE(web.urls.size(), 1);
        QCOMPARE(web.urls[0].toString(), opened);
    }

    // The demo address fills an empty first cell, never a taken one.
    void demoAddress_data()
    {
        QTest::addColumn<bool>("firstTaken");
        QTest::newRow("empty wall") << false;
        QTest::newRow("first cell restored with a stream") << true;
    }

    void demoAddress()
    {
        QFETCH(bool, firstTaken);
        SrtTestListener source;
        QVERIFY(source.start(TEST_MEDIA_DIR "/h264_aac.ts"));
        const QString demo = QString("srt://127.0.0.1:%1?streamid=demo").arg(source.port());
        const QString own = QString("srt://127.0.0.1:%1?streamid=own").arg(source.port());
        if (firstTaken) {
            auto w = start();
            w->getWidgetManager()->getWidget(0)->setMediaInfo(own, QString(), QString());
            w->close();
        }
        qputenv(SRTCLIENT_DEMO_URL_ENV, demo.toUtf8());
        auto w = start();
        VideoWidget *first = w->getWidgetManager()->getWidget(0);
        QCOMPARE(first->url, firstTaken ? own : demo);
        QCOMPARE(w->getWidgetManager()->getWidget(1)->url, QString());
        QTRY_VERIFY_WITH_TIMEOUT(playing(first), 20000);
        QCOMPARE(QString::fromStdString(source.lastStreamId()), firstTaken ? "own" : "demo");
        w->close();
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("lumarrolabs");
    QCoreApplication::setApplicationName(APP_NAME);
    // Windows come and go here without ending the test run.
    app.setQuitOnLastWindowClosed(false);
    if (qgetenv("SRTCLIENT_TEST_CHILD") == "language")
        return languageChild();
    int rc;
    {
        TestMainWindow test;
        rc = QTest::qExec(&test, argc, argv);
    }
    return uitest::endOfTests(rc);
}

#include "tst_main_window.moc"
