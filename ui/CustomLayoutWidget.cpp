/*
 * A dialog for choosing a grid size and drawing zones on it. The two combo boxes pass each new
 * size to the zone widget, and getLayout() gathers size and zones into one Layout. Confirming
 * checks that layout first and closes the dialog as accepted only when no problem is found.
 */
#include "CustomLayoutWidget.h"
#include "ui_CustomLayoutWidget.h"

#include "layout_rule.h"

#include <QMessageBox>

namespace {

/* The editor starts on 9 x 16, matching ZoneConfig's own default. */
const int DEFAULT_ROWS_INDEX = 8;
const int DEFAULT_COLS_INDEX = 15;

// Item i holds the number i + 1, also as item data, so indexes 8 and 15 mean 9 and 16. MAX_GRID
// must be at least 16 for the default column entry to exist.
void fillGridCombo(QComboBox *combo)
{
    for (int n = 1; n <= ZoneConfig::MAX_GRID; ++n)
        combo->addItem(QString::number(n), n);
}

} // namespace

// setupUi() has to run first, as the other two steps use the widgets it creates.
CustomLayoutWidget::CustomLayoutWidget(QWidget *parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), ui(new Ui::CustomLayoutWidget)
{
    ui->setupUi(this);
    initDialog();
    connSignalSlot();
}

CustomLayoutWidget::~CustomLayoutWidget()
{
    delete ui;
}

void CustomLayoutWidget::initDialog()
{
    /* Filled before the signals are connected: nothing here resizes the grid. */
    fillGridCombo(ui->cmbGridRows);
    fillGridCombo(ui->cmbGridCols);
    ui->cmbGridRows->setCurrentIndex(DEFAULT_ROWS_INDEX);
    ui->cmbGridCols->setCurrentIndex(DEFAULT_COLS_INDEX);
}

void CustomLayoutWidget::connSignalSlot()
{
    connect(ui->btnCancel, &QPushButton::clicked, this, &CustomLayoutWidget::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &CustomLayoutWidget::slotConfirm);
    connect(ui->cmbGridRows, &QComboBox::currentIndexChanged, this,
            &CustomLayoutWidget::slotGridRowsChanged);
    connect(ui->cmbGridCols, &QComboBox::currentIndexChanged, this,
            &CustomLayoutWidget::slotGridColsChanged);
}

Layout CustomLayoutWidget::getLayout() const
{
    Layout layout;
    layout.rows = ui->cmbGridRows->currentData().toInt();
    layout.cols = ui->cmbGridCols->currentData().toInt();
    layout.zones = ui->zoneWidget->getZoneList();
    return layout;
}

void CustomLayoutWidget::slotConfirm()
{
    /* Drawn zones never overlap, but a dropped text may be no usable
     * address; the wall gets only what the layout rule lets through. */
    const QString why = layoutProblem(getLayout());
    // An empty text means the layout is usable. Otherwise the dialog stays open with the drawing
    // untouched, so the user can correct it and confirm again.
    if (!why.isEmpty()) {
        QMessageBox::information(this, tr("Custom layout setting"), why, QMessageBox::Ok);
        return;
    }
    accept();
}

// setGridSize() takes both dimensions, so the changed one is read by the signal's index and the
// other from its box's current item.
void CustomLayoutWidget::slotGridRowsChanged(int index)
{
    ui->zoneWidget->setGridSize(ui->cmbGridRows->itemData(index).toInt(),
                                ui->cmbGridCols->currentData().toInt());
}

void CustomLayoutWidget::slotGridColsChanged(int index)
{
    ui->zoneWidget->setGridSize(ui->cmbGridRows->currentData().toInt(),
                                ui->cmbGridCols->itemData(index).toInt());
}
