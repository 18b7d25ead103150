/*
 * Fills the form with a summary sentence, the import's note and a drawing of the zones, then
 * leaves the decision to the dialog result. Nothing here changes the wall.
 */
#include "LayoutPreview.h"
#include "ui_LayoutPreview.h"

#include <QDir>

LayoutPreview::LayoutPreview(const QString &path, const Layout &layout, const QString &note,
                             QWidget *parent)
    : DialogTitleBar(parent), ui(new Ui::LayoutPreview)
{
    ui->setupUi(this);
    int withAddress = 0;
    // Counts zones whose address is not empty: three zones with one blank give 2.
    for (const LayoutZone &z : layout.zones)
        withAddress += z.url.isEmpty() ? 0 : 1;
    ui->labelSummary->setText(
        tr("%1: %2 zone(s) on a %3 x %4 grid, %5 with an address. Apply it to the wall?")
            .arg(QDir::toNativeSeparators(path))
            .arg(layout.zones.size())
            .arg(layout.rows)
            .arg(layout.cols)
            .arg(withAddress));
    ui->labelNote->setText(note);
    // Without a note the label is hidden, so it takes no room in the dialog.
    ui->labelNote->setVisible(!note.isEmpty());
    ui->zoneWidget->showLayout(layout);
    connect(ui->btnApply, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

LayoutPreview::~LayoutPreview()
{
    delete ui;
}
