// The MDI frame.
#include "MdiFrame.h"

#include <QMdiArea>

#include "StatusBar.h"

namespace platform {

MdiFrame::MdiFrame(QWidget *parent)
    : QMainWindow(parent)
    , m_workspace(new QMdiArea(this))
    , m_statusBar(new StatusBar(this))
{
    m_workspace->setObjectName(QStringLiteral("Workspace"));
    m_workspace->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_workspace->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_workspace->setActivationOrder(QMdiArea::CreationOrder);
    setCentralWidget(m_workspace);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(m_statusBar);
}

QMdiSubWindow *MdiFrame::ActiveForm() const
{
    return m_workspace->currentSubWindow();
}

} // namespace platform
