#include "DialogTitle.h"

namespace {

Qt::WindowFlags dialogFlags(Qt::WindowFlags flags)
{
    if (flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint))
        return flags;
    /* Spelled out: a window manager offers minimise and maximise to a
     * parentless dialog that leaves the choice to it. */
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint;
}

} // namespace

DialogTitleBar::DialogTitleBar(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, dialogFlags(flags))
{
}
