#include "SetMediaUri.h"
#include "ui_SetMediaUri.h"

#include <QMessageBox>

#include "layout_rule.h"
#include "layout_store.h"

SetMediaUri::SetMediaUri(const QString &url_, const QString &acct_, const QString &pass_,
                         QWidget *parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), ui(new Ui::SetMediaUri), url(url_), acct(acct_), pass(pass_)
{
    ui->setupUi(this);
    initDialog();
    connSignalSlot();
}

SetMediaUri::~SetMediaUri()
{
    delete ui;
}

void SetMediaUri::initDialog()
{
    ui->editUrl->setText(url);
    ui->editUser->setText(acct);
    ui->editPass->setText(pass);
    recent = getRecentAddresses();
    for (const RecentAddress &entry : recent)
        ui->cmbRecent->addItem(recentAddressText(entry));
    ui->cmbRecent->setCurrentIndex(-1);
    ui->cmbRecent->setEnabled(!recent.isEmpty());
}

void SetMediaUri::chooseRecent(int index)
{
    if (index < 0 || index >= recent.size())
        return;
    RecentAddress entry = recent.at(index);
    restoreRecentSecrets(entry);
    ui->editUrl->setText(entry.url);
    ui->editUser->setText(entry.acct);
    ui->editPass->setText(entry.pass);
}

void SetMediaUri::setName(const QString &text)
{
    name = text;
    ui->editName->setText(text);
}

void SetMediaUri::connSignalSlot()
{
    connect(ui->btnCancel, &QPushButton::clicked, this, &SetMediaUri::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &SetMediaUri::slotConfirm);
    connect(ui->editUrl, &QLineEdit::textEdited, this, &SetMediaUri::secretTyped);
    connect(ui->editPass, &QLineEdit::textEdited, this, &SetMediaUri::secretTyped);
    connect(ui->cmbRecent, &QComboBox::activated, this, &SetMediaUri::chooseRecent);
}

bool SetMediaUri::holdsSecret() const
{
    QStringList secrets;
    hideUrlSecrets(ui->editUrl->text(), secrets);
    return !ui->editPass->text().isEmpty() || !secrets.isEmpty();
}

/* The saved wall keeps secrets in the keyring; without one a secret typed
 * now is gone after a restart. Said here, where it is typed, since the
 * store may never have been asked before (a wall saved without secrets). */
void SetMediaUri::secretTyped()
{
    if (!holdsSecret() || ui->labKeyringNote->isVisible())
        return;
    whenCredentialStoreKnown(this, [this](bool down) {
        /* Given only while the dialog is up, where it is seen. */
        if (down && isVisible() && holdsSecret() && takeCredentialStoreNotice()) {
            ui->labKeyringNote->show();
            adjustSize();
        }
    });
}

void SetMediaUri::slotConfirm()
{
    /* A pasted address often carries a blank or a line end at either end. */
    url = ui->editUrl->text().trimmed();
    acct = ui->editUser->text();
    pass = ui->editPass->text();
    name = ui->editName->text().trimmed();

    QString message;
    if (url.isEmpty()) {
        message = tr("The srt url can not be empty!");
    } else if (url.startsWith(QLatin1String("srt://"), Qt::CaseSensitive)) {
        addRecentAddress(url, acct, pass);
        accept();
        return;
    } else {
        message = tr("Invalid srt url format!");
    }

    QMessageBox box(QMessageBox::Information, tr("Tips"), message, QMessageBox::Ok);
    box.exec();
    ui->editUrl->setFocus();
}
