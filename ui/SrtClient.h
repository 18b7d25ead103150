/* The main window: the video wall above a row of command buttons, the
 * in-memory system settings, the interface language and the log.
 *
 * User interface thread only.
 */
#ifndef SRTCLIENT_UI_SRTCLIENT_H
#define SRTCLIENT_UI_SRTCLIENT_H

#include "DialogTitle.h"
#include "layout_types.h"
#include "utils.h"

#include <QString>
#include <QTranslator>

namespace Ui {
class SrtClient;
}

class WallClock;
class WidgetManager;

/* Installed into the application only when the Chinese interface is chosen.
 * Static lifetime, constructed before main runs. */
extern QTranslator g_translator;

/* The environment variable whose address a start puts into an empty first
 * cell (the demo source of scripts/run). */
#define SRTCLIENT_DEMO_URL_ENV "SRTCLIENT_DEMO_URL"

class SrtClient : public DialogTitleBar
{
    Q_OBJECT

public:
    explicit SrtClient(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~SrtClient() override;

    const SysConfig &getSysConfig() const { return sysConfig; }
    WidgetManager *getWidgetManager() const;
    /* The container of the wall, inside this window or full screen. */
    QWidget *getWallContainer() const;
    bool isWallFullScreen() const;

    /* Shows the window where and as large as it was at the last exit, or
     * maximised on the first start. */
    void showAsSaved();

signals:
    /* Emitted only when an export / import fails, with result 0 and the
     * translated message. */
    void saveLayoutResult(int result, QString message);
    void loadLayoutResult(int result, QString message);

public slots:
    void slotLayoutOne();
    void slotLayoutFour();
    void slotLayoutSix();
    void slotLayoutNine();
    void slotLayoutSixteen();
    void slotLayoutCustom();
    void slotFullScreen();
    void slotStopAll();
    void slotMuteAll();
    void slotSystemSetting();
    void slotOnlineHelp();
    void slotSaveLayoutToFile(QString path);
    void slotLoadLayoutFromFile(QString path);
    /* SIGTERM / SIGINT: ends the program as closing the window does. */
    void slotTerminate();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void loadSystemConfig();
    void setLanguage(int lang);
    void initDialog();
    void connSignalSlot();
    void loadVideoWindowLayout();
    void saveVideoWindowLayout();
    void resumeVideoWidget();
    void startDemoStream();

    Ui::SrtClient *ui;
    WallClock *clock = nullptr; /* drives the form's clock label */
    SysConfig sysConfig; /* replaced only by an accepted settings dialog */
    /* The saved layout broke the layout rule: the wall started with
     * `startLayout` instead, and the saved one is kept until the wall
     * differs from it. */
    bool keepStoredLayout = false;
    Layout startLayout;
    bool closing = false; /* the close has saved the wall and stopped the cells */
};

#endif
