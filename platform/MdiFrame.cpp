// The MDI frame.
#include "MdiFrame.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyle>
#include <QTimer>

#include "pictures/FreedMemory.h"
#include "MdiChild.h"
#include "PrinterObject.h"
#include "StatusBar.h"

namespace platform {

MdiFrame::MdiFrame(QWidget *parent)
    : QMainWindow(parent)
    , m_workspace(new QMdiArea(this))
    , m_statusBar(new StatusBar(this))
    , m_printer(std::make_unique<PrinterObject>())
    , m_titleBarStyle(new TitleBarStyle)
{
    m_titleBarStyle->setParent(this);
    m_workspace->setObjectName(QStringLiteral("Workspace"));
    m_workspace->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_workspace->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_workspace->setActivationOrder(QMdiArea::CreationOrder);
    setCentralWidget(m_workspace);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(m_statusBar);

    // One connection for all children: the frame tells the one child that became active.
    connect(m_workspace, &QMdiArea::subWindowActivated, this, &MdiFrame::childActivated);

    // Ctrl+Tab: QMdiArea handles it in its event filter on each child, and a quick one goes back
    // to the child active before instead of the next one. A filter on the application sees every
    // event before any filter on an object does (tst_workspace: quickCtrlTabGoesBackToPrevious).
    qApp->installEventFilter(this);
    registerLoaded(this);
}

MdiFrame::~MdiFrame()
{
    // The child windows go first, while the status bar they write on is still there, and without
    // calling back into this frame's members as they go.
    disconnect(m_workspace, nullptr, this, nullptr);
    for (QMdiSubWindow *child : m_workspace->subWindowList())
        disconnect(child, nullptr, this, nullptr);
    delete m_workspace;
    m_workspace = nullptr;
}

void MdiFrame::childActivated(QMdiSubWindow *child)
{
    if (auto *mdiChild = dynamic_cast<MdiChild *>(child))
        mdiChild->activated();
}

QMdiSubWindow *MdiFrame::ActiveForm() const
{
    return m_workspace->currentSubWindow();
}

// QMdiArea activates another child only when the child it activated last closes (tst_workspace:
// closingOnlyTheLastActivatedActivatesAnother). With the last of the turn activated, every other
// one closes quietly, and the last finds none left: Close All of 200 windows took over 100 ms
// with an activation at each close, about 10 ms so.
void MdiFrame::prepareToCloseInTurn(const QList<QMdiSubWindow *> &turn)
{
    if (!turn.isEmpty())
        m_workspace->setActiveSubWindow(turn.last());
}

// QMdiArea counts a child added later as the one it activated last, even while it was never shown
// (tst_workspace: closingOnlyTheLastActivatedActivatesAnother); activated afresh, the active child
// is the last again.
void MdiFrame::reassertActiveChild()
{
    if (QMdiSubWindow *active = ActiveForm()) {
        m_workspace->setActiveSubWindow(nullptr);
        m_workspace->setActiveSubWindow(active);
    }
}

void MdiFrame::SetFocus()
{
    activateWindow();
    if (QMdiSubWindow *child = ActiveForm())
        child->setFocus(Qt::OtherFocusReason);
    else
        m_workspace->setFocus(Qt::OtherFocusReason);
}

bool MdiFrame::eventFilter(QObject *watched, QEvent *event)
{
    // The workspace passes the focus on to its active child, as an MDI workspace does: focus
    // left on the workspace itself (after a click on it, a dialog or a drop) would leave the
    // child's keys dead.
    if (event->type() == QEvent::FocusIn && m_workspace &&
        (watched == m_workspace || watched == m_workspace->viewport())) {
        if (QMdiSubWindow *child = ActiveForm()) {
            child->setFocus(Qt::OtherFocusReason);
            return false;
        }
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QMainWindow::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!tab || !(key->modifiers() & Qt::ControlModifier) || !widget || widget->window() != this ||
        !m_workspace)
        return QMainWindow::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        if (key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier))
            m_workspace->activatePreviousSubWindow();
        else
            m_workspace->activateNextSubWindow();
    }
    return true;
}

void MdiFrame::addChild(QMdiSubWindow *child)
{
    // Around QMdiArea's own handling of an activation: it connects its slot, which deactivates
    // and repaints every other child, to aboutToActivate as the child is added, so it comes
    // between these two (tst_workspace: ownDeactivationComesBetweenConnections).
    connect(
        child, &QMdiSubWindow::aboutToActivate, this, [this, child] { holdInactiveFrames(child); });
    m_workspace->addSubWindow(child);
    connect(child, &QMdiSubWindow::aboutToActivate, this, &MdiFrame::releaseInactiveFrames);
    connect(child, &QObject::destroyed, this, &MdiFrame::childGone);
    if (auto *mdiChild = dynamic_cast<MdiChild *>(child))
        mdiChild->setStyle(m_titleBarStyle);
}

// Once the last child has gone, the memory that the children's pictures and windows took goes
// back to the system. The allocator keeps it otherwise, for memory freed below memory still in use
// cannot be returned by itself: after a thousand windows, some ninety megabytes.
void MdiFrame::childGone()
{
    if (m_releaseDue)
        return;
    m_releaseDue = true;
    QTimer::singleShot(0, this, [this] {
        m_releaseDue = false;
        if (m_workspace && m_workspace->subWindowList().isEmpty())
            pictures::releaseFreedMemory();
    });
}

// At each activation QMdiArea deactivates every other child and has each one's frame repainted,
// though only the one active until then changes (tst_workspace: activationRepaintsEveryFrame):
// with 200 children a Next took about 2.8 ms until drawn, 1.1 ms with this. While it passes over
// them, the children that are inactive already and have nothing else done to them (a minimized
// one is lowered, a maximized one may be restored) take no updates. The attribute is set by hand:
// setUpdatesEnabled() would pass it on to every widget inside and, when enabled again, repaint
// the whole window.
void MdiFrame::holdInactiveFrames(QMdiSubWindow *becomingActive)
{
    const QMdiSubWindow *wasActive = m_workspace->currentSubWindow();
    for (QMdiSubWindow *child : m_workspace->subWindowList()) {
        if (child == becomingActive || child == wasActive ||
            (child->windowState() &
                (Qt::WindowActive | Qt::WindowMinimized | Qt::WindowMaximized |
                    Qt::WindowFullScreen)) ||
            child->testAttribute(Qt::WA_UpdatesDisabled))
            continue;
        child->setAttribute(Qt::WA_UpdatesDisabled);
        m_heldFrames.append(child);
    }
}

void MdiFrame::releaseInactiveFrames()
{
    for (const QPointer<QMdiSubWindow> &child : std::as_const(m_heldFrames)) {
        if (child)
            child->setAttribute(Qt::WA_UpdatesDisabled, false);
    }
    m_heldFrames.clear();
}

void MdiFrame::registerLoaded(QWidget *window)
{
    m_loaded.append(window);
}

void MdiFrame::unregisterLoaded(QWidget *window)
{
    m_loaded.removeOne(window);
}

QList<QWidget *> MdiFrame::loadedWindows() const
{
    QList<QWidget *> windows;
    for (const QPointer<QWidget> &window : m_loaded) {
        if (window)
            windows.append(window);
    }
    return windows;
}

} // namespace platform
