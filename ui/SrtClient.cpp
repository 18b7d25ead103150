#include "SrtClient.h"
#include "ui_SrtClient.h"

#include "CustomLayoutWidget.h"
#include "SystemSetting.h"
#include "WallClock.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "layout_rule.h"
#include "layout_store.h"
#include "signal_watch.h"
#include "sys_log.h"
#include "window_fill.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QUrl>

QTranslator g_translator;

namespace {

const char VERSION_TEXT[] = "V2.3";
const char LOG_BASE_NAME[] = "srtclient";
const char HELP_PATH[] = "/support/srt-client/index.html";
const char TRANSLATION_FILE[] = "srtclient_zh.qm";
/* The main window's place and size at the last exit. */
const char KEY_WINDOW_GEOMETRY[] = "windowGeometry";

} // namespace

SrtClient::SrtClient(QWidget *parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), ui(new Ui::SrtClient)
{
    loadSystemConfig();
    /* Before the form exists: setupUi translates the form's texts. */
    setLanguage(sysConfig.sysLang);
    ui->setupUi(this);
    initDialog();
    connSignalSlot();
    connect(new SignalWatch(this), &SignalWatch::requested, this, &SrtClient::slotTerminate);

    if (sysConfig.enableLog) {
        log_time_init(LOG_BASE_NAME);
        log_set_level(sysConfig.logLevel);
    }
    startDemoStream();
}

SrtClient::~SrtClient()
{
    /* A wall still in full screen has no parent and would outlive us. */
    if (ui->widget->parentWidget() != this)
        delete ui->widget;
    delete ui;
}

WidgetManager *SrtClient::getWidgetManager() const
{
    return ui->widgetManager;
}

QWidget *SrtClient::getWallContainer() const
{
    return ui->widget;
}

bool SrtClient::isWallFullScreen() const
{
    return ui->widget->parentWidget() != this;
}

void SrtClient::loadSystemConfig()
{
    sysConfig.snapshotPath = getSnapshotPath();
    sysConfig.recordPath = getRecordPath();
    sysConfig.enableLog = getEnableLogFlag();
    sysConfig.videoRenderMode = getVideoRenderMode();
    sysConfig.logLevel = getLogLevel();
    sysConfig.sysLang = getSysLang();
    sysConfig.recordTime = getRecordTime();
    sysConfig.recordSize = getRecordSize();
    sysConfig.hwDecoding = getHWDecoding();
}

void SrtClient::setLanguage(int lang)
{
    bool chinese = false;
    if (lang == 0)
        chinese = QLocale::system().language() == QLocale::Chinese;
    else
        chinese = lang == 2;
    if (!chinese)
        return;

    /* QTranslator::load would go on to other names (without the suffix,
     * shorter stems) when the exact file is missing; only this one counts. */
    const QString path = findDataFile(QLatin1String(TRANSLATION_FILE));
    if (path.isEmpty())
        return;
    if (g_translator.load(path))
        QCoreApplication::installTranslator(&g_translator);
}

void SrtClient::initDialog()
{
    setWindowFlags(Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    /* The product name is not translated. */
    setWindowTitle(QStringLiteral("Lumarro srt client %1").arg(QLatin1String(VERSION_TEXT)));
    setProperty("isTopWindow", 1);
    clock = new WallClock(ui->labelClock);
    /* The button row is for the pointer: a button with the keyboard focus
     * (or the dialog's default) would be pressed by Return, and Stop all
     * would empty every cell. */
    for (int i = 0; i < ui->layoutLayout->count(); ++i) {
        if (auto *button = qobject_cast<QPushButton *>(ui->layoutLayout->itemAt(i)->widget())) {
            button->setFocusPolicy(Qt::NoFocus);
            button->setAutoDefault(false);
            button->setDefault(false);
        }
    }
    loadVideoWindowLayout();
    ui->widgetManager->setAudioFollowsSelection(getAudioFollowsSelection());
}

void SrtClient::connSignalSlot()
{
    connect(ui->btnStopAll, &QPushButton::clicked, this, &SrtClient::slotStopAll);
    connect(ui->btnMuteAll, &QPushButton::clicked, this, &SrtClient::slotMuteAll);
    connect(ui->btnFullScreen, &QPushButton::clicked, this, &SrtClient::slotFullScreen);
    connect(ui->btnLayoutOne, &QPushButton::clicked, this, &SrtClient::slotLayoutOne);
    connect(ui->btnLayoutFour, &QPushButton::clicked, this, &SrtClient::slotLayoutFour);
    connect(ui->btnLayoutSix, &QPushButton::clicked, this, &SrtClient::slotLayoutSix);
    connect(ui->btnLayoutNine, &QPushButton::clicked, this, &SrtClient::slotLayoutNine);
    connect(ui->btnLayoutSixteen, &QPushButton::clicked, this, &SrtClient::slotLayoutSixteen);
    connect(ui->btnLayoutCustom, &QPushButton::clicked, this, &SrtClient::slotLayoutCustom);
    connect(ui->btnSystemSetting, &QPushButton::clicked, this, &SrtClient::slotSystemSetting);
    connect(ui->btnOnlineHelp, &QPushButton::clicked, this, &SrtClient::slotOnlineHelp);
}

void SrtClient::startDemoStream()
{
    const QString demo = QString::fromLocal8Bit(qgetenv(SRTCLIENT_DEMO_URL_ENV)).trimmed();
    if (demo.isEmpty())
        return;
    VideoWidget *first = ui->widgetManager->getWidget(0);
    if (!first || !first->url.isEmpty())
        return;
    QStringList secrets; /* passphrases stay out of the log */
    log_print(LOG_INFO, "%s, demo stream %s\r\n", __FUNCTION__,
              hideUrlSecrets(demo, secrets).toLocal8Bit().constData());
    first->setMediaInfo(demo, QString(), QString());
}

/* ---- layouts ---- */

void SrtClient::slotLayoutOne()
{
    ui->widgetManager->setLayoutMode(LAYOUT_MODE_1);
}

void SrtClient::slotLayoutFour()
{
    ui->widgetManager->setLayoutMode(LAYOUT_MODE_4);
}

void SrtClient::slotLayoutSix()
{
    ui->widgetManager->setLayoutMode(LAYOUT_MODE_6);
}

void SrtClient::slotLayoutNine()
{
    ui->widgetManager->setLayoutMode(LAYOUT_MODE_9);
}

void SrtClient::slotLayoutSixteen()
{
    ui->widgetManager->setLayoutMode(LAYOUT_MODE_16);
}

void SrtClient::slotLayoutCustom()
{
    CustomLayoutWidget dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    Layout layout = dialog.getLayout();
    ui->widgetManager->setLayout(layout.rows, layout.cols, layout.zones, false);
}

void SrtClient::loadVideoWindowLayout()
{
    Layout layout;
    QString problem;
    if (!getLayout(layout, &problem)) {
        /* The wall keeps the four cells it made itself; the saved layout
         * stays on disk for the user to mend, until the wall is changed. */
        keepStoredLayout = true;
        ui->widgetManager->getLayout(startLayout.rows, startLayout.cols, startLayout.zones);
        auto *box = new QMessageBox(QMessageBox::Warning, tr("Saved layout"),
                                    tr("The saved wall layout was not used: %1\nThe wall shows "
                                       "four cells for now; the saved layout stays in the "
                                       "settings until you change the wall.")
                                        .arg(problem),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        QTimer::singleShot(0, box, &QWidget::show);
        return;
    }
    /* Without saved zones the wall keeps the four cells it made itself. */
    if (!layout.zones.isEmpty())
        ui->widgetManager->setLayout(layout.rows, layout.cols, layout.zones, false);
    /* Passwords and passphrases of the saved wall could not be read: the
     * user types them again, and they last only this session. Said once,
     * without holding up the wall. */
    if (takeCredentialStoreNotice()) {
        auto *box = new QMessageBox(QMessageBox::Information, tr("Keyring"),
                                    tr("The desktop's keyring does not answer. Passwords and "
                                       "passphrases are kept only while the program runs and "
                                       "will not be kept after exit; saved ones have to be "
                                       "entered again."),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        QTimer::singleShot(0, box, &QWidget::show);
    }
}

void SrtClient::saveVideoWindowLayout()
{
    Layout layout;
    ui->widgetManager->getLayout(layout.rows, layout.cols, layout.zones);
    if (keepStoredLayout && sameLayout(layout, startLayout))
        return;
    saveLayout(layout);
}

void SrtClient::slotSaveLayoutToFile(QString path)
{
    /* The wall's report carries each cell's present address and
     * credentials, which is what the file records per zone. */
    Layout layout;
    ui->widgetManager->getLayout(layout.rows, layout.cols, layout.zones);
    QString note;
    const LayoutFileResult result = saveLayoutFile(path, layout, &note);
    if (result != LAYOUT_FILE_OK) {
        emit saveLayoutResult(0, layoutFileMessage(result));
        return;
    }
    QString text = tr("The layout was saved to %1.").arg(QDir::toNativeSeparators(path));
    if (!note.isEmpty())
        text += QLatin1Char('\n') + note;
    emit saveLayoutResult(1, text);
}

void SrtClient::slotLoadLayoutFromFile(QString path)
{
    Layout layout;
    QString message;
    const LayoutFileResult result = loadLayoutFile(path, layout, &message);
    if (result != LAYOUT_FILE_OK) {
        emit loadLayoutResult(0, message);
        return;
    }
    ui->widgetManager->setLayout(layout.rows, layout.cols, layout.zones, false);
    if (!message.isEmpty())
        emit loadLayoutResult(1, message);
}

/* ---- commands ---- */

void SrtClient::slotStopAll()
{
    ui->widgetManager->closeAll();
}

void SrtClient::slotMuteAll()
{
    const bool muted = ui->widgetManager->muteAll();
    ui->btnMuteAll->setToolTip(muted ? tr("Unmute all videos") : tr("Mute all videos"));
}

void SrtClient::slotOnlineHelp()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(getHelpHost());
    url.setPath(QLatin1String(HELP_PATH));
    if (QDesktopServices::openUrl(url))
        return;
    /* No browser: say where the help is, so it can be opened elsewhere. */
    QMessageBox box(QMessageBox::Information, tr("Online help"),
                    tr("No web browser could be opened. The help is at:\n%1")
                        .arg(url.toString()),
                    QMessageBox::Ok, this);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

void SrtClient::slotSystemSetting()
{
    SystemSetting dialog(sysConfig, this);
    connect(&dialog, &SystemSetting::saveLayout, this, &SrtClient::slotSaveLayoutToFile);
    connect(&dialog, &SystemSetting::loadLayout, this, &SrtClient::slotLoadLayoutFromFile);
    connect(this, &SrtClient::saveLayoutResult, &dialog, &SystemSetting::slotSaveLayoutResult);
    connect(this, &SrtClient::loadLayoutResult, &dialog, &SystemSetting::slotLoadLayoutResult);
    if (dialog.exec() != QDialog::Accepted)
        return;

    const SysConfig &config = dialog.config;
    if (config.enableLog != sysConfig.enableLog) {
        if (sysConfig.enableLog)
            log_close();
        else
            log_time_init(LOG_BASE_NAME);
    }
    log_set_level(config.logLevel);
    sysConfig = config;
    clock->refresh();
    ui->widgetManager->setAudioFollowsSelection(getAudioFollowsSelection());
}

/* ---- wall full screen ---- */

void SrtClient::slotFullScreen()
{
    if (isWallFullScreen())
        return;
    QScreen *onScreen = screen();
    ui->verticalLayout->removeWidget(ui->widget);
    ui->widget->setParent(nullptr);
    ui->widget->setWindowFlags(Qt::FramelessWindowHint);
    showFillingScreen(ui->widget, onScreen);
    hide();
    /* Keys typed in the full-screen wall come here although we are hidden. */
    grabKeyboard();
}

void SrtClient::resumeVideoWidget()
{
    show();
    ui->widget->setParent(this, Qt::Widget);
    ui->widget->showNormal();
    /* Re-adding the wall alone would put it below the buttons. */
    ui->verticalLayout->removeItem(ui->layoutLayout);
    ui->verticalLayout->addWidget(ui->widget);
    ui->verticalLayout->addLayout(ui->layoutLayout);
    releaseKeyboard();
}

void SrtClient::keyPressEvent(QKeyEvent *event)
{
    /* Nothing goes on to the dialog base: Escape must never close us, and
     * Return must not press a button. */
    if (event->key() == Qt::Key_Escape && isWallFullScreen() && ui->widget->isMaximized())
        resumeVideoWidget();
    else if (event->key() == Qt::Key_F11 && !event->isAutoRepeat())
        isWallFullScreen() ? resumeVideoWidget() : slotFullScreen();
    else if (event->key() == VideoWidget::kSoloKey && !event->isAutoRepeat()
             && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        ui->widgetManager->toggleSolo(ui->widgetManager->getSelectedWidget());
    event->accept();
}

void SrtClient::closeEvent(QCloseEvent *event)
{
    if (closing) {
        event->accept();
        return;
    }
    closing = true;
    /* A wall or a cell left full screen would stay behind as a window of
     * its own and keep the application from quitting. */
    WidgetManager *wall = ui->widgetManager;
    for (int i = 0; i < wall->getWidgetNums(); ++i)
        if (wall->getWidget(i)->isInFullScreen())
            wall->getWidget(i)->resumeWidget();
    if (isWallFullScreen())
        resumeVideoWidget();
    if (isVisible())
        QSettings().setValue(QLatin1String(KEY_WINDOW_GEOMETRY), saveGeometry());
    /* Saved first, while every cell still shows its stream. */
    saveVideoWindowLayout();
    /* The players end on threads of their own, which the program waits for
     * only so long: every recording is finished here first. */
    wall->closeAll(true);
    event->accept();
}

void SrtClient::showAsSaved()
{
    const QByteArray saved = QSettings().value(QLatin1String(KEY_WINDOW_GEOMETRY)).toByteArray();
    if (!saved.isEmpty() && restoreGeometry(saved))
        show();
    else
        showMaximized();
}

void SrtClient::slotTerminate()
{
    /* Dialogs and menus run loops of their own; they end first, so the
     * close below is not waiting behind them. */
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    for (int guard = 0; guard < 8 && QApplication::activeModalWidget(); ++guard) {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal == this)
            break;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }
    close();
    /* Windows not ours to close (a message box) must not keep it going. */
    QCoreApplication::quit();
}
