/* The custom layout editor: the user picks a grid size and draws the zones
 * of a wall layout; the main window applies the result when accepted. */
#ifndef SRTCLIENT_UI_CUSTOMLAYOUTWIDGET_H
#define SRTCLIENT_UI_CUSTOMLAYOUTWIDGET_H

#include "DialogTitle.h"
#include "layout_store.h"

namespace Ui {
class CustomLayoutWidget;
}

class CustomLayoutWidget : public DialogTitleBar
{
    Q_OBJECT

public:
    explicit CustomLayoutWidget(QWidget *parent = nullptr,
                                Qt::WindowFlags flags = Qt::WindowFlags());
    ~CustomLayoutWidget() override;

    /* The chosen grid size and the zones in drawing order. */
    Layout getLayout() const;

public slots:
    void slotConfirm();
    void slotGridRowsChanged(int index);
    void slotGridColsChanged(int index);

private:
    void initDialog();
    void connSignalSlot();

    Ui::CustomLayoutWidget *ui;
};

#endif
