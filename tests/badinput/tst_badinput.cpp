// Input a person gives the program, at its worst: addresses with other
// schemes, very long fields, bytes that are not UTF-8 and missing parts, in
// the address dialog, in the cells, in imported layout files and in a
// hand-edited settings file. Each must end in the documented message or
// fallback, never in a crash, and no cell may be left without a way out.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QStandardPaths>
#include <QtTest>

#include <SDL.h>

#include <cstdio>
#include <functional>

#include "CellRecord.h"
#include "SetMediaUri.h"
#include "SystemSetting.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "layout_store.h"
#include "media_codec.h"
#include "srt_player.h"
#include "srt_test_listener.h"
#include "ui_test_support.h"
#include "utils.h"
#include "wall_test_util.h"

namespace {

const char kEmpty[] = "The srt url can not be empty!";
const char kInvalid[] = "Invalid srt url format!";

QString media(const char *name)
{
    return QStringLiteral(TEST_MEDIA_DIR "/") + QLatin1String(name);
}

// Bytes that are not UTF-8 as the program receives them in a QString (a
// line edit, a settings value): each bad byte becomes U+FFFD.
QString notUtf8(const char *bytes)
{
    return QString::fromUtf8(bytes);
}

// A lone surrogate: text that cannot be encoded as UTF-8 at all.
QString loneSurrogate()
{
    return QString(QChar(0xd800)) + QStringLiteral("x");
}

// A cell alone in a window marked as the main window, and a wall.
struct Stage : walltest::CellWindow
{
    Stage() : CellWindow(QRect(60, 60, 322, 182)) {}
};

struct WallStage : walltest::WallWindow
{
    WallStage() : WallWindow(QRect(40, 40, 642, 362)) {}
};

bool playing(VideoWidget *cell)
{
    return cell->getPlayer() && cell->getTips().isEmpty()
           && cell->getVideoSurface()->isPictureShown();
}

// The way out of any state a bad address left: a good address plays, and
// clearing the address leaves an idle cell.
void checkWayOut(VideoWidget *cell, int port)
{
    cell->setMediaInfo(QStringLiteral("srt://127.0.0.1:%1").arg(port), QString(), QString());
    QVERIFY2(QTest::qWaitFor([&] { return playing(cell); }, 15000), qPrintable(cell->getTips()));
    cell->setMediaInfo(QString(), QString(), QString());
    QVERIFY(!cell->getPlayer());
    QVERIFY(cell->getTips().isEmpty());
}

// The settings file a person edited, written where the store looks for it.
// Every case gets an application name of its own so the store, which
// caches parsed files, reads this one afresh.
class SettingsFile
{
public:
    explicit SettingsFile(const QByteArray &content)
    {
        static int round = 0;
        m_sOldApp = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral("srtclient_bad%1").arg(++round));
        const QString dir = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/")
                            + QCoreApplication::organizationName();
        QDir().mkpath(dir);
        m_sPath = dir + QLatin1Char('/') + QCoreApplication::applicationName()
                  + QStringLiteral(".conf");
        QFile f(m_sPath);
        m_bOk = f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    }
    ~SettingsFile()
    {
        QFile::remove(m_sPath);
        QCoreApplication::setApplicationName(m_sOldApp);
    }
    bool ok() const { return m_bOk; }

private:
    QString m_sPath;
    QString m_sOldApp;
    bool m_bOk = false;
};

QByteArray layoutXml(const QByteArray &zones, const QByteArray &root = "Layout rows=\"2\" cols=\"2\"")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n" + zones + "\n</Layout>\n";
}

QByteArray zoneXml(int left, int right, int top, int bottom, const QByteArray &url)
{
    return QStringLiteral("<zone left=\"%1\" right=\"%2\" top=\"%3\" bottom=\"%4\" url=\"")
               .arg(left).arg(right).arg(top).arg(bottom).toUtf8()
           + url + "\" acct=\"a\" pass=\"p\"/>";
}

} // namespace

class TestBadInput : public QObject
{
    Q_OBJECT

    SrtTestListener m_source;
    QTemporaryDir m_files;

    LayoutFileResult loadBytes(const QByteArray &content, Layout &layout)
    {
        const QString path = m_files.filePath(QStringLiteral("import.xml"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
            return LayoutFileResult(-1);
        f.close();
        return loadLayoutFile(path, layout);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        QVERIFY(m_source.start(media("h264_only.ts").toStdString()));
        m_source.setLoop(true);
    }
    void cleanupTestCase() { m_source.stop(); }

    void addressDialog_data();
    void addressDialog();
    void cellAddress_data();
    void cellAddress();
    void layoutFile_data();
    void layoutFile();
    void layoutFileOnWall();
    void settingsGetters();
    void settingsLayout_data();
    void settingsLayout();
    void settingsDialog();
    void recordLimits_data();
    void recordLimits();
};

// The dialog tests only the "srt://" prefix; whatever follows it, however
// long or badly encoded, is accepted and left to the cell.
void TestBadInput::addressDialog_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message"); // empty: accepted

    const QString longText(100000, QLatin1Char('a'));
    QTest::newRow("rtmp scheme") << "rtmp://h:1935/live" << "" << "" << kInvalid;
    QTest::newRow("file scheme") << "file:///etc/passwd" << "" << "" << kInvalid;
    QTest::newRow("srt without colon") << "srt//h:1" << "" << "" << kInvalid;
    QTest::newRow("back slashes") << "srt:\\\\h:1" << "" << "" << kInvalid;
    QTest::newRow("NUL first") << QString(QChar(0)) + "srt://h:1" << "" << "" << kInvalid;
    QTest::newRow("not UTF-8 before prefix") << notUtf8("\xff\xfesrt://h:1") << "" << ""
                                             << kInvalid;
    QTest::newRow("long other scheme") << "udp://" + longText << "" << "" << kInvalid;
    QTest::newRow("blank user with empty url") << "" << longText << longText << kEmpty;
    QTest::newRow("very long address") << "srt://" + longText + ":9000" << "" << "" << "";
    QTest::newRow("very long credentials") << "srt://h:1" << longText << longText << "";
    QTest::newRow("not UTF-8 host") << notUtf8("srt://\xff\xfe\xc3:9000") << "" << "" << "";
    QTest::newRow("lone surrogate everywhere") << "srt://" + loneSurrogate() << loneSurrogate()
                                               << loneSurrogate() << "";
    QTest::newRow("control characters") << "srt://h:1\n\t\r?streamid=\x1b[2J" << "\n" << "\t"
                                        << "";
}

void TestBadInput::addressDialog()
{
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);

    SetMediaUri dlg("srt://old:1", "u", "p", nullptr, Qt::WindowCloseButtonHint);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.findChild<QLineEdit *>("editUrl")->setText(url);
    dlg.findChild<QLineEdit *>("editUser")->setText(user);
    dlg.findChild<QLineEdit *>("editPass")->setText(password);
    // A line edit keeps at most its maxLength; the dialog must see what it holds.
    const QString shown = dlg.findChild<QLineEdit *>("editUrl")->text();

    // Armed only when a box is due: an idle catcher outlives a short test.
    uitest::BoxSeen box;
    if (!message.isEmpty())
        uitest::catchNextMessageBox(&box);
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    dlg.slotConfirm();
    QCOMPARE(dlg.url, shown);

    if (message.isEmpty()) {
        QTRY_COMPARE(accepted.count(), 1);
        QVERIFY(!QApplication::activeModalWidget()
                || !qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
    } else {
        QTRY_VERIFY(box.shown);
        QCOMPARE(box.title, QString("Tips"));
        QCOMPARE(box.text, message);
        QCOMPARE(accepted.count(), 0);
        QVERIFY(dlg.isVisible());
    }
}

// Addresses the dialog lets through but nobody can play: the cell shows the
// documented status ("Invalid srt url" when the player refuses the address,
// "Connecting" / "Connect failed" when the connection fails), never hangs,
// and a good address afterwards plays.
void TestBadInput::cellAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("allowed");

    const QStringList invalid{"Invalid srt url"};
    const QStringList failing{"Connecting", "Connect failed"};
    const QString longText(100000, QLatin1Char('h'));
    QTest::newRow("prefix only") << "srt://" << "" << invalid;
    QTest::newRow("colon only") << "srt://:" << "" << invalid;
    QTest::newRow("at signs only") << "srt://@@@" << "" << invalid;
    QTest::newRow("port without digits") << "srt://127.0.0.1:x" << "" << invalid;
    QTest::newRow("negative port") << "srt://127.0.0.1:-5" << "" << invalid;
    QTest::newRow("unclosed bracket") << "srt://[::1:9000" << "" << (invalid + failing);
    // Cut to 16 bits this would be the port of the live source.
    QTest::newRow("port beyond 65535")
        << QStringLiteral("srt://127.0.0.1:%1").arg(65536 + m_source.port()) << "" << invalid;
    QTest::newRow("very long host") << "srt://" + longText + ":9000" << "" << (invalid + failing);
    QTest::newRow("very long query") << "srt://127.0.0.1:9?" + longText << "" << failing;
    QTest::newRow("not UTF-8 host") << notUtf8("srt://\xff\xfe:9000") << "" << failing;
    QTest::newRow("lone surrogate host") << "srt://" + loneSurrogate() + ":9000" << ""
                                         << (invalid + failing);
    QTest::newRow("very long user") << "srt://127.0.0.1:9" << longText << failing;
}

void TestBadInput::cellAddress()
{
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QStringList, allowed);

    Stage s;
    QVERIFY(s.ready());
    s.cell->setMediaInfo(url, user, user);
    QCOMPARE(s.cell->url, url);
    QCOMPARE(s.cell->acct, user);

    // Long enough for a failure and the retry 5 s later.
    QElapsedTimer clock;
    clock.start();
    bool shown = false;
    while (clock.elapsed() < 6500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
        const QString tips = s.cell->getTips();
        // The first event travels through the event queue: blank until then.
        if (tips.isEmpty() && !shown && clock.elapsed() < 1000)
            continue;
        shown = true;
        QVERIFY2(allowed.contains(tips), qPrintable("status: " + tips));
    }
    checkWayOut(s.cell, m_source.port());
}

// Imported layout files: the documented message for the file as a whole,
// and for an accepted file only zones inside the grid, read in bounded time.
void TestBadInput::layoutFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("zones");
    QTest::addColumn<QString>("url"); // of the first zone, when zones > 0

    const QByteArray longUrl = "srt://127.0.0.1:9?" + QByteArray(1 << 20, 'x');
    const QByteArray one = zoneXml(0, 0, 0, 0, "srt://h:1");
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE Layout [\n<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i < 10; i++)
        laughs += QStringLiteral("<!ENTITY l%1 \"&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;\">\n")
                      .arg(i).arg(i - 1).toUtf8();
    laughs += "]>\n<Layout rows=\"1\" cols=\"1\">" + zoneXml(0, 0, 0, 0, "&l9;") + "</Layout>\n";
    const QByteArray external = "<?xml version=\"1.0\"?>\n<!DOCTYPE Layout [\n"
                                "<!ENTITY x SYSTEM \"file:///etc/passwd\">\n]>\n"
                                "<Layout rows=\"1\" cols=\"1\">"
                                + zoneXml(0, 0, 0, 0, "&x;") + "</Layout>\n";
    QByteArray nested = "<Layout rows=\"1\" cols=\"1\"><zone left=\"0\" right=\"0\" top=\"0\" "
                        "bottom=\"0\" url=\"srt://h:1\">";
    for (int i = 0; i < 20000; i++)
        nested += "<a>";
    nested += "</zone></Layout>"; // never closed properly: an error deep inside
    QByteArray utf16;
    {
        const QString text = QString::fromUtf8(
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Layout rows=\"1\" cols=\"1\">"
            + zoneXml(0, 0, 0, 0, "srt://h\xc3\xa9:1") + "</Layout>\n");
        utf16 = QByteArray("\xff\xfe", 2)
                + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    }

    const int ok = LAYOUT_FILE_OK, load = LAYOUT_FILE_LOAD_FAILED,
              format = LAYOUT_FILE_INVALID_FORMAT;
    QTest::newRow("empty file") << QByteArray() << load << 0 << "";
    QTest::newRow("declaration only") << QByteArray("<?xml version=\"1.0\"?>") << load << 0 << "";
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x01\x80garbage", 12) << load << 0 << "";
    QTest::newRow("lower-case root") << layoutXml(one, "layout rows=\"1\" cols=\"1\"") << format
                                     << 0 << "";
    QTest::newRow("rows negative") << layoutXml(one, "Layout rows=\"-1\" cols=\"1\"") << format
                                   << 0 << "";
    QTest::newRow("cols 64") << layoutXml(one, "Layout rows=\"1\" cols=\"64\"") << ok << 1
                             << "srt://h:1";
    QTest::newRow("cols 65") << layoutXml(one, "Layout rows=\"1\" cols=\"65\"") << format << 0
                             << "";
    QTest::newRow("rows beyond 32 bits read as 0")
        << layoutXml(one, "Layout rows=\"99999999999\" cols=\"1\"") << format << 0 << "";
    QTest::newRow("no rows or cols") << layoutXml(one, "Layout") << format << 0 << "";
    QTest::newRow("zone without attributes")
        << layoutXml("<zone/>", "Layout rows=\"1\" cols=\"1\"") << ok << 1 << "";
    QTest::newRow("zone indices beyond 32 bits")
        << layoutXml("<zone left=\"4294967296\" right=\"0\" top=\"0\" bottom=\"-4294967296\"/>")
        << ok << 1 << "";
    // Longer than the client keeps: refused, not cut short to another address.
    QTest::newRow("very long url") << layoutXml(zoneXml(0, 1, 0, 1, longUrl)) << format << 0 << "";
    // The reader decodes ahead: a bad byte anywhere in a small file is met
    // before the first element, which makes the file unreadable as a whole.
    QTest::newRow("not UTF-8 in an attribute")
        << layoutXml(one + zoneXml(1, 1, 0, 0, "srt://\xff\xfe:1") + zoneXml(0, 0, 1, 1, "x"))
        << load << 0 << "";
    QTest::newRow("Latin-1 file")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Layout rows=\"1\" cols=\"1\">"
                      + zoneXml(0, 0, 0, 0, "srt://h\xe9:1") + "</Layout>")
        << ok << 1 << QString::fromUtf8("srt://h\xc3\xa9:1");
    QTest::newRow("UTF-16 file") << utf16 << ok << 1 << QString::fromUtf8("srt://h\xc3\xa9:1");
    // A file is taken whole or not at all: any XML error refuses it.
    QTest::newRow("NUL inside") << layoutXml(one + QByteArray("\0<zone/>", 8)) << load << 0 << "";
    QTest::newRow("cut inside a zone") << layoutXml(one).left(layoutXml(one).size() - 30) << load
                                       << 0 << "";
    QTest::newRow("undeclared entity in a url")
        << layoutXml(zoneXml(0, 0, 0, 0, "srt://h:1?streamid=&cam;")) << load << 0 << "";
    // No document type declaration: no entity can stand for other text.
    QTest::newRow("entity expansion") << laughs << format << 0 << "";
    QTest::newRow("external entity") << external << format << 0 << "";
    QTest::newRow("deep nesting in a zone") << nested << load << 0 << "";
}

void TestBadInput::layoutFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, result);
    QFETCH(int, zones);
    QFETCH(QString, url);

    Layout layout;
    QElapsedTimer clock;
    clock.start();
    const LayoutFileResult r = loadBytes(content, layout);
    QVERIFY2(clock.elapsed() < 10000, "import took too long");
    QCOMPARE(int(r), result);
    QCOMPARE(int(layout.zones.size()), zones);
    if (zones > 0)
        QCOMPARE(layout.zones.first().url, url);
    for (const LayoutZone &z : layout.zones) {
        QVERIFY(z.left >= 0 && z.left <= z.right && z.right < layout.cols);
        QVERIFY(z.top >= 0 && z.top <= z.bottom && z.bottom < layout.rows);
        QVERIFY(!z.url.contains("root:")); // nothing read from outside the file
    }
    if (r != LAYOUT_FILE_OK)
        QVERIFY(!layoutFileMessage(r).isEmpty());
}

// An imported layout of awkward but accepted zones goes onto a wall: every
// cell exists, the playable one plays, and a fixed layout can replace it.
void TestBadInput::layoutFileOnWall()
{
    const QByteArray good = QStringLiteral("srt://127.0.0.1:%1").arg(m_source.port()).toUtf8();
    const QByteArray content =
        layoutXml(zoneXml(0, 0, 0, 0, good) + zoneXml(1, 1, 0, 0, "srt://" + QByteArray(500, 'z'))
                      + zoneXml(0, 0, 1, 1, "srt://\xc3\xbf\xc3\xbe:9") + zoneXml(1, 1, 1, 1, "srt://"),
                  "Layout rows=\"2\" cols=\"2\"");
    Layout layout;
    QCOMPARE(loadBytes(content, layout), LAYOUT_FILE_OK);
    QCOMPARE(layout.zones.size(), 4);

    WallStage w;
    QVERIFY(w.ready());
    WidgetManager *wall = w.wall;
    wall->setLayout(layout.rows, layout.cols, layout.zones, false);
    QCOMPARE(wall->getWidgetNums(), 4);
    QVERIFY(QTest::qWaitFor([&] { return wall->getWidget(0) && playing(wall->getWidget(0)); }, 15000));
    QVERIFY(QTest::qWaitFor([&] { return !wall->getWidget(3)->getTips().isEmpty(); }, 3000));
    QCOMPARE(wall->getWidget(3)->getTips(), QString("Invalid srt url"));

    wall->setLayoutMode(LAYOUT_MODE_1);
    QCOMPARE(wall->getWidgetNums(), 1);
}

// A hand-edited settings file: what is not a number reads as 0, what is
// absent reads as its default, paths that do not exist give the default
// folders, and the help host is never taken from a text that is no host.
void TestBadInput::settingsGetters()
{
    {
        SettingsFile file("[General]\nlogLevel=abc\nenableLog=yes\nHWDecoding=@Invalid()\n"
                          "sysLang=99999999999\nrecordSize=-4294967296\nrecordTime=\xff\xfe\nsnapshotPath=/nonexistent/\xff\xfe\n"
                          "recordPath=@ByteArray(\x01\x02)\nhelpHost=evil.example/x?y\n"
                          "videoRenderMode=\"1\"\n");
        QVERIFY(file.ok());
        QCOMPARE(getLogLevel(), 0);
        QCOMPARE(getEnableLogFlag(), false);
        QCOMPARE(getHWDecoding(), 0);
        QCOMPARE(getSysLang(), 0);
        QCOMPARE(getRecordTime(), 0);
        QCOMPARE(getRecordSize(), 0);
        QCOMPARE(getVideoRenderMode(), 1);
        QCOMPARE(getSnapshotPath(),
                 QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + "/srtclient");
        QCOMPARE(getRecordPath(),
                 QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/srtclient");
        QCOMPARE(getHelpHost(), QString("www.lumarrolabs.com"));
    }
    {
        // Not a settings file at all: every getter gives its default.
        QByteArray junk(4096, '\0');
        for (int i = 0; i < junk.size(); i++)
            junk[i] = char((i * 131 + 7) & 0xff);
        SettingsFile file(junk);
        QVERIFY(file.ok());
        QCOMPARE(getLogLevel(), 2);
        QCOMPARE(getEnableLogFlag(), true);
        QCOMPARE(getHWDecoding(), 0);
        QCOMPARE(getRecordSize(), 0);
        QVERIFY(!getSnapshotPath().isEmpty());
        QVERIFY(!getHelpHost().isEmpty());
    }
}

// The saved layout of a hand-edited file: read in bounded time and, on the
// wall, either used or replaced by the four-cell default; every cell can
// still be given a good address.
void TestBadInput::settingsLayout_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("maxZones"); // what getLayout may return at most
    QTest::addColumn<int>("cells");    // on the wall, -1: any (zones may overlap)

    QTest::newRow("huge zone count")
        << QByteArray("[General]\nlayout_Rows=2\nlayout_Cols=2\n[zones]\nsize=2000000000\n"
                      "1\\left=0\n1\\right=1\n1\\top=0\n1\\bottom=1\n")
        << 0 << 4;
    QTest::newRow("negative zone count")
        << QByteArray("[General]\nlayout_Rows=2\nlayout_Cols=2\n[zones]\nsize=-5\n") << 0 << 4;
    QTest::newRow("grid of zero")
        << QByteArray("[General]\nlayout_Rows=0\nlayout_Cols=0\n[zones]\nsize=1\n") << 1 << 4;
    QTest::newRow("zone off the grid")
        << QByteArray("[General]\nlayout_Rows=1\nlayout_Cols=1\n[zones]\nsize=1\n1\\left=5\n"
                      "1\\right=2\n1\\top=-1\n1\\bottom=0\n")
        << 1 << 4;
    QTest::newRow("indices that are no numbers")
        << QByteArray("[General]\nlayout_Rows=x\nlayout_Cols=\xff\n[zones]\nsize=1\n1\\left=a\n")
        << 1 << 4;
    QTest::newRow("not UTF-8 address")
        << QByteArray("[General]\nlayout_Rows=1\nlayout_Cols=1\n[zones]\nsize=1\n1\\left=0\n"
                      "1\\right=0\n1\\top=0\n1\\bottom=0\n1\\url=srt://\xff\xfe:9\n1\\acct=\xc3\n")
        << 1 << 1;
}

void TestBadInput::settingsLayout()
{
    QFETCH(QByteArray, content);
    QFETCH(int, maxZones);
    QFETCH(int, cells);

    SettingsFile file(content);
    QVERIFY(file.ok());
    Layout layout;
    QElapsedTimer clock;
    clock.start();
    getLayout(layout);
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(layout.zones.size() <= maxZones, qPrintable(QString::number(layout.zones.size())));

    WallStage w;
    QVERIFY(w.ready());
    WidgetManager *wall = w.wall;
    // As the main window does at start-up: only a layout with zones is applied.
    if (!layout.zones.isEmpty())
        wall->setLayout(layout.rows, layout.cols, layout.zones, false);
    if (cells >= 0)
        QCOMPARE(wall->getWidgetNums(), cells);
    for (int i = 0; i < wall->getWidgetNums(); i++)
        QVERIFY(wall->getWidget(i));
    QTest::qWait(300);
    checkWayOut(wall->getWidget(0), m_source.port());
    wall->setLayoutMode(LAYOUT_MODE_4);
    QCOMPARE(wall->getWidgetNums(), 4);
}

// The settings dialog filled from a record of out-of-range values (what a
// hand-edited file gives the main window) opens with a usable form.
void TestBadInput::settingsDialog()
{
    SysConfig config;
    config.snapshotPath = notUtf8("/nonexistent/\xff");
    config.recordPath = QString(5000, QLatin1Char('r'));
    config.logLevel = 99;
    config.videoRenderMode = -7;
    config.sysLang = 1000;
    config.recordSize = -1;
    config.recordTime = 999999999;
    config.hwDecoding = 7;
    SystemSetting dlg(config);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    for (QComboBox *box : dlg.findChildren<QComboBox *>())
        QVERIFY2(box->count() == 0 || box->currentIndex() < box->count(),
                 qPrintable(box->objectName()));
    for (QSpinBox *spin : dlg.findChildren<QSpinBox *>())
        QVERIFY(spin->value() >= spin->minimum() && spin->value() <= spin->maximum());
}

// Recording limits from a hand-edited file that the dialog could never
// write: none may split the recording at every unit or every few hundred
// milliseconds; all give one file for a short recording.
void TestBadInput::recordLimits_data()
{
    QTest::addColumn<int>("sizeKb");
    QTest::addColumn<int>("seconds");
    QTest::newRow("size 4 GiB wraps to 0") << 4194304 << 0;
    QTest::newRow("size beyond 4 GiB") << 4194305 << 0;
    QTest::newRow("time wraps to 704 ms") << 0 << 4294968;
    QTest::newRow("time most negative") << 0 << int(0x80000000u);
}

void TestBadInput::recordLimits()
{
    QFETCH(int, sizeKb);
    QFETCH(int, seconds);

    QTemporaryDir dir;
    saveRecordPath(dir.path());
    saveRecordSize(sizeKb);
    saveRecordTime(seconds);
    CSrtPlayer player;
    QVERIFY(player.open(QStringLiteral("srt://127.0.0.1:%1").arg(m_source.port()), 0));
    QVERIFY(player.play());
    QVERIFY(QTest::qWaitFor([&] { return player.getVideoCodec() != VIDEO_CODEC_NONE; }, 10000));
    QThread::msleep(300);
    QVERIFY(player.record(recordLimitsFromSettings(QStringLiteral("badinput"))));
    QTest::qWait(3000);
    player.stopRecord();
    player.close();
    saveRecordSize(0);
    saveRecordTime(0);
    const QStringList files = QDir(dir.path()).entryList({"*.avi"}, QDir::Files);
    QCOMPARE(files.size(), 1);
}

WALL_TEST_MAIN(TestBadInput)

#include "tst_badinput.moc"
