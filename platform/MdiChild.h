// A child window of the MDI frame that hears of its own activation, once, from the frame.
#pragma once

#include <QMdiSubWindow>

namespace platform {

class MdiChild : public QMdiSubWindow
{
public:
    using QMdiSubWindow::QMdiSubWindow;

protected:
    friend class MdiFrame;

    // The window has become the frame's active child: by its creation, a click, the keyboard,
    // the window list, or the closing of the window that was active.
    virtual void activated() { }
};

} // namespace platform
