#include "app_style.h"

#include <QApplication>
#include <QFile>

#include "utils.h"

void setAppStyleSheet(QApplication *app)
{
    if (!app)
        app = qApp;
    if (!app)
        return;

    QFile file(findDataFile(QStringLiteral("SrtClient.css")));
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();
    /* The sheet ships as Latin-1; an absent one simply means no styling. */
    app->setStyleSheet(QString::fromLatin1(content));
}
