/* The dialog in which the user enters a cell's srt:// address with an
 * optional user name and password, and the cell's name. It offers the last
 * addresses used (secrets masked in the list, brought back from the
 * credential store when one is chosen) and adds an accepted one to them. A
 * password or passphrase typed while the desktop's keyring does not answer
 * brings up a note that it will not outlast the program (once a session). */
#ifndef SRTCLIENT_UI_SETMEDIAURI_H
#define SRTCLIENT_UI_SETMEDIAURI_H

#include "DialogTitle.h"
#include "recent_addresses.h"

#include <QList>

namespace Ui {
class SetMediaUri;
}

class SetMediaUri : public DialogTitleBar
{
    Q_OBJECT

public:
    SetMediaUri(const QString &url, const QString &acct, const QString &pass,
                QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~SetMediaUri() override;

private:
    Ui::SetMediaUri *ui;

public:
    /* The values given at construction; after an accepted run the edited
     * ones, exactly as typed. */
    QString url;
    QString acct;
    QString pass;
    /* The cell's name (caption); empty unless setName gave one. */
    QString name;

    /* Fills the name field; before exec. */
    void setName(const QString &name);

public slots:
    void slotConfirm();

private:
    void initDialog();
    void connSignalSlot();
    void secretTyped();
    bool holdsSecret() const;
    void chooseRecent(int index);

    QList<RecentAddress> recent; /* as the list shows them */
};

#endif
