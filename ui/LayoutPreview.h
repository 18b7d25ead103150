/* What an imported layout file holds, shown before it replaces the wall:
 * its grid and zones, how many carry an address, and any note of the
 * import (secrets not found). Apply accepts, Cancel rejects.
 *
 * User interface thread only.
 */
#ifndef SRTCLIENT_UI_LAYOUTPREVIEW_H
#define SRTCLIENT_UI_LAYOUTPREVIEW_H

#include "DialogTitle.h"
#include "layout_types.h"

namespace Ui {
class LayoutPreview;
}

class LayoutPreview : public DialogTitleBar
{
    Q_OBJECT

public:
    LayoutPreview(const QString &path, const Layout &layout, const QString &note,
                  QWidget *parent = nullptr);
    ~LayoutPreview() override;

private:
    Ui::LayoutPreview *ui;
};

#endif
