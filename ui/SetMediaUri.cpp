#include "SetMediaUri.h"
#include "ui_SetMediaUri.h"

#include <QMessageBox>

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
        accept();
        return;
    } else {
        message = tr("Invalid srt url format!");
    }

    QMessageBox box(QMessageBox::Information, tr("Tips"), message, QMessageBox::Ok);
    box.exec();
    ui->editUrl->setFocus();
}
