// The MDI frame: a main window whose workspace holds child windows, with the status bar and the
// common dialog that the whole program shares.
#pragma once

#include <QMainWindow>

#include "CommonDialog.h"

class QMdiArea;
class QMdiSubWindow;

namespace platform {

class StatusBar;

class MdiFrame : public QMainWindow
{
public:
    QMdiArea *workspace() const { return m_workspace; }
    StatusBar &StatusBar1() const { return *m_statusBar; }
    CommonDialog &CommonDialog1() { return m_commonDialog; }

    // The active child window, also while another program has the focus; none when no child
    // window is open.
    QMdiSubWindow *ActiveForm() const;

protected:
    explicit MdiFrame(QWidget *parent = nullptr);

private:
    QMdiArea *m_workspace;
    StatusBar *m_statusBar;
    CommonDialog m_commonDialog;
};

} // namespace platform
