// The dialog base, the stream address dialog and the media information
// dialog, shown in the test session's X server; and the style sheet loader.

#include "DialogTitle.h"
#include "MediaInfo.h"
#include "SetMediaUri.h"
#include "app_style.h"
#include "ui_test_support.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Searches the whole child tree by object name and yields null when no line edit carries it.
// Callers that dereference the result at once rely on the name matching a field of the form.
QLineEdit *edit(QWidget *dlg, const char *name)
{
    return dlg->findChild<QLineEdit *>(name);
}

// A label that is not found comes back as a marker text instead of a null access, so a failed
// comparison names it: a lost label_2 reads "<missing label_2>".
QString labelText(QWidget *dlg, const char *name)
{
    auto *l = dlg->findChild<QLabel *>(name);
    return l ? l->text() : QStringLiteral("<missing %1>").arg(name);
}

using DialogFactory = std::function<DialogTitleBar *()>;

} // namespace

// Test data columns are stored by meta type, so the function type has to be registered before
// addColumn and QFETCH use it. The macro specialises a Qt template and therefore stands outside
// the anonymous namespace.
Q_DECLARE_METATYPE(DialogFactory)

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in this order. A slot ending in _data is not a test of its
    // own: it fills the table for the slot of the same name, which then runs once per row.
    void escapeClosesDialog_data();
    void escapeClosesDialog();

    void mediaUriForm();
    void mediaUriConfirm_data();
    void mediaUriConfirm();
    void mediaUriCancelKeepsValues();
    void mediaUriEnterConfirms();

    void mediaInfoForm();
    void mediaInfoVideo_data();
    void mediaInfoVideo();
    void mediaInfoAudio_data();
    void mediaInfoAudio();
    void mediaInfoCloseButton();

    void styleSheet_data();
    void styleSheet();
};

void TestDialogs::escapeClosesDialog_data()
{
    QTest::addColumn<DialogFactory>("make");
    // Rows hold factories, not dialogs, so each dialog is built only when its row runs and is
    // owned by the test body.
    QTest::newRow("base") << DialogFactory([] { return new DialogTitleBar; });
    QTest::newRow("address")
        << DialogFactory([] { return new SetMediaUri("srt://h:1", "u", "p"); });
    QTest::newRow("media information") << DialogFactory([] { return new MediaInfo; });
}

// Escape pressed through the window system closes a dialog as Cancel does;
// a dialog is plain: a close button, no minimise or maximise.
void TestDialogs::escapeClosesDialog()
{
    QFETCH(DialogFactory, make);
    // Ownership passes to the pointer here, so the dialog is also deleted when a check below
    // returns early.
    std::unique_ptr<DialogTitleBar> dlg(make());
    const Qt::WindowFlags flags = dlg->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // The mask joins both hints, so the result is zero only if neither of them is set.
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    dlg->show();
    // The key press goes to whichever window has the X input focus, so being visible is not
    // enough: the dialog must be active first.
    QVERIFY(QTest::qWaitForWindowActive(dlg.get()));

    // Connected before the key is sent, so that the signal cannot slip by unseen.
    QSignalSpy finished(dlg.get(), &QDialog::finished);
    QVERIFY(uitest::xdotool({"key", "Escape"}));
    // The key travels through the X server and arrives later, hence the polling.
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    QVERIFY(!dlg->isVisible());
}

// Checks the form as built: captions, sizes, and the constructor's three strings both in the
// fields and in the public members, before anything is confirmed.
void TestDialogs::mediaUriForm()
{
    SetMediaUri dlg("srt://10.0.0.5:7001?streamid=cam", "admin", "secret");
    QCOMPARE(dlg.objectName(), QString("SetMediaUri"));
    QCOMPARE(dlg.windowTitle(), QString("Set srt url"));
    // The dialog is not shown in this test, so this is the size it has straight after
    // construction, with no window manager involved.
    QCOMPARE(dlg.size(), QSize(417, 176));
    QCOMPARE(labelText(&dlg, "labelRecent"), QString("Recent"));
    QCOMPARE(labelText(&dlg, "label"), QString("SrtAddr"));
    QCOMPARE(labelText(&dlg, "label_2"), QString("Username"));
    QCOMPARE(labelText(&dlg, "label_3"), QString("Password"));
    QCOMPARE(labelText(&dlg, "label_4"), QString("Name"));
    QCOMPARE(edit(&dlg, "editName")->text(), QString());

    QCOMPARE(edit(&dlg, "editUrl")->text(), QString("srt://10.0.0.5:7001?streamid=cam"));
    QCOMPARE(edit(&dlg, "editUser")->text(), QString("admin"));
    QCOMPARE(edit(&dlg, "editPass")->text(), QString("secret"));
    // The echo mode only masks what is drawn; text() still returns the plain password, as the
    // comparison above relies on.
    QCOMPARE(edit(&dlg, "editPass")->echoMode(), QLineEdit::Password);
    QCOMPARE(edit(&dlg, "editUser")->echoMode(), QLineEdit::Normal);

    auto *ok = dlg.findChild<QPushButton *>("btnConfirm");
    auto *cancel = dlg.findChild<QPushButton *>("btnCancel");
    QVERIFY(ok && cancel);
    QCOMPARE(ok->text(), QString("OK"));
    QCOMPARE(cancel->text(), QString("Cancel"));
    // In a QDialog, Enter in a line edit presses an auto-default button. Cancel must not be one,
    // so that Enter confirms; mediaUriEnterConfirms depends on this.
    QVERIFY(ok->autoDefault());
    QVERIFY(!cancel->autoDefault());
    QCOMPARE(dlg.url, QString("srt://10.0.0.5:7001?streamid=cam"));
    QCOMPARE(dlg.acct, QString("admin"));
    QCOMPARE(dlg.pass, QString("secret"));
}

void TestDialogs::mediaUriConfirm_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message"); // empty: accepted

    const QString empty = "The srt url can not be empty!";
    const QString invalid = "Invalid srt url format!";
    QTest::newRow("plain address") << "srt://192.168.1.20:9000" << "" << "" << "";
    // The user " admin " keeps its blanks and "p w" its inner one: only the address is trimmed, so
    // a change that trims credentials fails on this row.
    QTest::newRow("with stream id and credentials")
        << "srt://h:1/live?streamid=cam1" << " admin " << "p w" << "";
    // Nothing after the prefix is demanded, neither host nor port.
    QTest::newRow("prefix alone is enough") << "srt://" << "" << "" << "";
    QTest::newRow("empty") << "" << "admin" << "pw" << empty;
    QTest::newRow("upper-case scheme") << "SRT://h:1" << "" << "" << invalid;
    QTest::newRow("mixed-case scheme") << "Srt://h:1" << "" << "" << invalid;
    // A pasted address loses the blanks and line ends around it.
    QTest::newRow("blanks around") << " srt://h:1 \t" << "" << "" << "";
    // Three blanks trim to nothing, so the expected message is the one for an empty address. This
    // fixes the order: trim first, then test for empty, then test the prefix.
    QTest::newRow("only blanks") << "   " << "" << "" << empty;
    QTest::newRow("other scheme") << "udp://h:1" << "" << "" << invalid;
    QTest::newRow("missing slash") << "srt:/h:1" << "" << "" << invalid;
}

void TestDialogs::mediaUriConfirm()
{
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);

    // The starting values differ from those in every row, so the comparisons below cannot pass on
    // values left from construction.
    SetMediaUri dlg("srt://old:1", "olduser", "oldpass", nullptr, Qt::WindowCloseButtonHint);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    edit(&dlg, "editUrl")->setText(url);
    edit(&dlg, "editUser")->setText(user);
    edit(&dlg, "editPass")->setText(password);
    edit(&dlg, "editPass")->setFocus(); // so that moving the focus back shows

    uitest::BoxSeen box;
    // Set up before the click, since the box may open while the click is still being handled. The
    // result is written through the pointer, so box has to stay in scope until then.
    uitest::catchNextMessageBox(&box);
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    QVERIFY(uitest::clickWidget(dlg.findChild<QPushButton *>("btnConfirm")));

    // The values are taken as typed (the address without blanks around it),
    // whatever the outcome.
    QTRY_COMPARE(dlg.url, url.trimmed());
    QCOMPARE(dlg.acct, user);
    QCOMPARE(dlg.pass, password);

    if (message.isEmpty()) {
        QTRY_COMPARE(accepted.count(), 1);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
        // Absence cannot be polled for; the pause gives a late message box time to appear before
        // the check that none did.
        QTest::qWait(100);
        QVERIFY(!box.shown);
        return;
    }
    // From here on the address was refused: one information box, and the dialog stays open for
    // another try.
    QTRY_VERIFY(box.shown);
    QCOMPARE(box.title, QString("Tips"));
    QCOMPARE(box.text, message);
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box.hasParent);
    // Leaves time for a dialog that would close after the box to do so before its visibility is
    // checked.
    QTest::qWait(50);
    QVERIFY(dlg.isVisible());
    QCOMPARE(accepted.count(), 0);
    // The focus was put in the password field earlier, so finding it here proves that the refusal
    // moved it.
    QCOMPARE(dlg.focusWidget(), edit(&dlg, "editUrl"));
}

// Edited fields must not reach the public members unless the dialog is confirmed: the address and
// user are changed on screen, yet all three members keep the constructor's values.
void TestDialogs::mediaUriCancelKeepsValues()
{
    SetMediaUri dlg("srt://old:1", "olduser", "oldpass");
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    edit(&dlg, "editUrl")->setText("srt://new:2");
    edit(&dlg, "editUser")->setText("newuser");
    QSignalSpy rejected(&dlg, &QDialog::rejected);
    QVERIFY(uitest::clickWidget(dlg.findChild<QPushButton *>("btnCancel")));
    QTRY_VERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(dlg.url, QString("srt://old:1"));
    QCOMPARE(dlg.acct, QString("olduser"));
    QCOMPARE(dlg.pass, QString("oldpass"));
}

void TestDialogs::mediaUriEnterConfirms()
{
    SetMediaUri dlg("", "", "");
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    edit(&dlg, "editUrl")->setFocus();
    // These keys are sent straight to the widget by Qt Test, not through the X server. The field
    // starts empty, so the typed text is the whole address.
    QTest::keyClicks(edit(&dlg, "editUrl"), "srt://typed:5000");
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    // No button is touched: acceptance can only come from Enter reaching the default button.
    QTest::keyClick(edit(&dlg, "editUrl"), Qt::Key_Return);
    QTRY_COMPARE(accepted.count(), 1);
    QCOMPARE(dlg.url, QString("srt://typed:5000"));
}

void TestDialogs::mediaInfoForm()
{
    MediaInfo dlg;
    QCOMPARE(dlg.objectName(), QString("MediaInfo"));
    QCOMPARE(dlg.windowTitle(), QString("Media Information"));
    QCOMPARE(dlg.size(), QSize(487, 284));
    QCOMPARE(dlg.findChild<QGroupBox *>("grpVideo")->title(), QString("Video"));
    QCOMPARE(dlg.findChild<QGroupBox *>("grpAudio")->title(), QString("Audio"));

    // Each row ties a label to its caption and to the field beside it. Captions are compared
    // exactly, blanks included, as in "Frame rate " and "  Url :  ".
    const struct
    {
        const char *label;
        const char *text;
        const char *field;
    } rows[] = {
        {"label_2", "Codec", "editVideoCodec"},   {"label_3", "Resolution", "editResolution"},
        {"label_5", "Frame rate ", "editFrameRate"}, {"label_6", "Codec", "editAudioCodec"},
        {"label_7", "Sample rate", "editSampleRate"}, {"label_8", "Channels", "editChannel"},
        {"label", "  Url :  ", "editUrl"},
    };
    for (const auto &r : rows) {
        QCOMPARE(labelText(&dlg, r.label), QString(r.text));
        QLineEdit *e = edit(&dlg, r.field);
        // Checked before the pointer is used; the field name as message tells which row of the
        // loop failed.
        QVERIFY2(e, r.field);
        QVERIFY2(e->isReadOnly(), r.field);
        QVERIFY2(e->text().isEmpty(), r.field);
    }
    auto *close = dlg.findChild<QPushButton *>("btnClose");
    QVERIFY(close);
    QCOMPARE(close->text(), QString("Close"));

    dlg.setUrl("srt://192.168.1.20:9000?streamid=a");
    QCOMPARE(edit(&dlg, "editUrl")->text(), QString("srt://192.168.1.20:9000?streamid=a"));
}

void TestDialogs::mediaInfoVideo_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("fps");
    QTest::addColumn<QString>("codecText");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("rate");

    // Codec ids 1 to 4 have names, 0 stands for not known yet, and anything outside that range
    // gives "Unknow".
    QTest::newRow("h264 1080p25") << 1 << 1920 << 1080 << 25 << "H264" << "1920 x 1080" << "25";
    QTest::newRow("mpeg4") << 2 << 640 << 360 << 30 << "MP4" << "640 x 360" << "30";
    QTest::newRow("mjpeg") << 3 << 320 << 240 << 2 << "MJPEG" << "320 x 240" << "2";
    QTest::newRow("h265") << 4 << 3840 << 2160 << 60 << "H265" << "3840 x 2160" << "60";
    QTest::newRow("nothing known yet") << 0 << 0 << 0 << 0 << "N/A" << "" << "";
    // A rate of 1 leaves the field blank while the mjpeg row's 2 is shown, so the limit lies
    // between them.
    QTest::newRow("rate of one left empty") << 1 << 640 << 360 << 1 << "H264" << "640 x 360" << "";
    // Width and height must both be positive for a size to appear; the frame rate is judged
    // separately and still shows 25.
    QTest::newRow("width alone is not a size") << 1 << 640 << 0 << 25 << "H264" << "" << "25";
    QTest::newRow("negative size") << 1 << -640 << 360 << 25 << "H264" << "" << "25";
    // Ids 5 and -1 lie just outside the known values on either side. An unknown codec does not
    // suppress the size or the rate.
    QTest::newRow("unknown id") << 5 << 640 << 360 << 25 << "Unknow" << "640 x 360" << "25";
    QTest::newRow("negative id") << -1 << 640 << 360 << 25 << "Unknow" << "640 x 360" << "25";
}

void TestDialogs::mediaInfoVideo()
{
    QFETCH(int, codec);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, fps);
    QFETCH(QString, codecText);
    QFETCH(QString, resolution);
    QFETCH(QString, rate);
    MediaInfo dlg;
    dlg.setVideoInfo(codec, width, height, fps);
    QCOMPARE(edit(&dlg, "editVideoCodec")->text(), codecText);
    QCOMPARE(edit(&dlg, "editResolution")->text(), resolution);
    QCOMPARE(edit(&dlg, "editFrameRate")->text(), rate);
    // Video details must leave the audio half untouched; mediaInfoAudio checks the reverse.
    QVERIFY(edit(&dlg, "editAudioCodec")->text().isEmpty());
}

void TestDialogs::mediaInfoAudio_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("codecText");
    QTest::addColumn<QString>("rateText");
    QTest::addColumn<QString>("channelText");

    QTest::newRow("aac stereo") << 4 << 48000 << 2 << "AAC" << "48000 Hz" << "Stereo";
    QTest::newRow("aac mono") << 4 << 44100 << 1 << "AAC" << "44100 Hz" << "Mono";
    // Only 1 and 2 channels have words; a larger count appears as its number.
    QTest::newRow("six channels") << 4 << 48000 << 6 << "AAC" << "48000 Hz" << "6";
    QTest::newRow("video only stream") << 0 << 0 << 0 << "N/A" << "" << "";
    QTest::newRow("g711a") << 1 << 8000 << 1 << "G711A" << "8000 Hz" << "Mono";
    QTest::newRow("g711u") << 2 << 8000 << 1 << "G711U" << "8000 Hz" << "Mono";
    QTest::newRow("g726") << 3 << 8000 << 1 << "G726" << "8000 Hz" << "Mono";
    QTest::newRow("g722") << 5 << 16000 << 1 << "G722" << "16000 Hz" << "Mono";
    QTest::newRow("opus") << 6 << 48000 << 2 << "OPUS" << "48000 Hz" << "Stereo";
    // A channel count of -2 is left blank like 0, while the valid rate is still shown beside the
    // unknown codec.
    QTest::newRow("unknown id") << 7 << 48000 << -2 << "Unknow" << "48000 Hz" << "";
}

void TestDialogs::mediaInfoAudio()
{
    QFETCH(int, codec);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(QString, codecText);
    QFETCH(QString, rateText);
    QFETCH(QString, channelText);
    MediaInfo dlg;
    dlg.setAudioInfo(codec, rate, channels);
    QCOMPARE(edit(&dlg, "editAudioCodec")->text(), codecText);
    QCOMPARE(edit(&dlg, "editSampleRate")->text(), rateText);
    QCOMPARE(edit(&dlg, "editChannel")->text(), channelText);
    QVERIFY(edit(&dlg, "editVideoCodec")->text().isEmpty());
}

void TestDialogs::mediaInfoCloseButton()
{
    MediaInfo dlg;
    dlg.setVideoInfo(1, 640, 360, 25);
    // A later call with values not known leaves what was shown.
    dlg.setVideoInfo(1, 0, 0, 0);
    QCOMPARE(edit(&dlg, "editResolution")->text(), QString("640 x 360"));
    QCOMPARE(edit(&dlg, "editFrameRate")->text(), QString("25"));

    // exec() below blocks, so the click is queued first and runs inside the dialog's own event
    // loop. A failing check in here leaves only the lambda, not the test.
    QTimer::singleShot(0, this, [&] {
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QVERIFY(uitest::clickWidget(dlg.findChild<QPushButton *>("btnClose")));
    });
    // Ends with Accepted on purpose: if the Close button did not work, the result check below
    // fails instead of the test hanging. With the dialog as context, the timer dies with it.
    QTimer::singleShot(8000, &dlg, [&dlg] { dlg.done(QDialog::Accepted); }); // no hang
    dlg.exec();
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
}

void TestDialogs::styleSheet_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    // The byte e9 is a letter in Latin-1 but not valid UTF-8 where it stands, so a loader that
    // decoded the file as UTF-8 would yield another string.
    QTest::newRow("present, Latin-1") << true
                                      << QByteArray("QLabel { color: red; } /* caf\xe9 */");
    QTest::newRow("present, empty") << true << QByteArray();
    // With no file the expected sheet is empty, so the loader has to clear the previous one rather
    // than keep it.
    QTest::newRow("missing") << false << QByteArray();
}

void TestDialogs::styleSheet()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    const QString path = QCoreApplication::applicationDirPath() + "/SrtClient.css";
    // Removes a file left by an earlier run that stopped before its own clean-up; otherwise the
    // "missing" row would find one.
    QFile::remove(path);
    // The block closes the file at its end, which flushes the content to disk before the loader
    // reads it.
    if (present) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    qApp->setStyleSheet("QWidget { color: blue; }"); // whatever was there
    setAppStyleSheet(qApp);
    QCOMPARE(qApp->styleSheet(), QString::fromLatin1(content));
    QFile::remove(path);
    // The sheet belongs to the application object, so it is reset to keep it from outliving this
    // row.
    qApp->setStyleSheet(QString());
}

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
