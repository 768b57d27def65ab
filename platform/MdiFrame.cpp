// The MDI frame.
#include "MdiFrame.h"

#include <optional>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTimer>

#include "Arrangement.h"
#include "FreedMemory.h"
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
    connect(m_workspace, &QMdiArea::subWindowActivated, m_statusBar, &StatusBar::windowActivated);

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

QList<QMdiSubWindow *> MdiFrame::childrenInTurn() const
{
    QList<QMdiSubWindow *> children = m_workspace->subWindowList(QMdiArea::CreationOrder);
    const qsizetype active = children.indexOf(ActiveForm());
    if (active > 0)
        std::rotate(children.begin(), children.begin() + active, children.end());
    return children;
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

void MdiFrame::Arrange(Arrangement arrangement)
{
    switch (arrangement) {
    case Arrangement::Cascade:
        cascade();
        break;
    case Arrangement::TileHorizontal:
        tileHorizontally();
        break;
    case Arrangement::ArrangeIcons:
        arrangeIcons();
        break;
    }
}

namespace {

// A child no smaller than its frame and title bar need, whatever minimum it was given.
QSize smallestSize(const QMdiSubWindow *child)
{
    return child->minimumSize().expandedTo(child->minimumSizeHint());
}

// The size at which a child shows all of its contents, as fitting it made it, whatever a tiling
// or the user did to it since: its frame around everything that its client widget holds.
QSize fittedSize(QMdiSubWindow *child)
{
    QWidget *client = child->widget();
    if (!client)
        return child->size();
    if (QLayout *layout = child->layout())
        layout->activate();
    const QRect contents = client->childrenRect();
    if (contents.isEmpty())
        return child->size();
    return child->size() - client->size() + QSize(contents.right() + 1, contents.bottom() + 1);
}

// One title bar: the step from one cascaded child to the next, right and down alike.
int titleBarHeight(const QMdiSubWindow *child)
{
    QStyleOptionTitleBar option;
    option.initFrom(child);
    option.titleBarFlags = child->windowFlags();
    option.titleBarState = child->windowState();
    return child->style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, child);
}

} // namespace

// The children that an arrangement moves, in creation order: every one shown and not minimized,
// a maximized one restored first.
QList<QMdiSubWindow *> MdiFrame::arrangedChildren()
{
    QList<QMdiSubWindow *> children;
    for (QMdiSubWindow *child : m_workspace->subWindowList(QMdiArea::CreationOrder)) {
        if (!child->isVisible() || child->isMinimized())
            continue;
        if (child->isMaximized())
            child->showNormal();
        children.append(child);
    }
    return children;
}

// The visible workspace without its scroll bars: once no child reaches beyond it they go, and the
// room they took is part of it.
QSize MdiFrame::arrangementArea() const
{
    return m_workspace->maximumViewportSize();
}

// The visible workspace once its scroll bars have caught up with its children, which they do only
// when the event loop next runs: with pictures opened one after another in one go, that is after
// the last. A scroll bar takes room from the other direction, so it may bring the other along.
QSize MdiFrame::visibleArea() const
{
    const QSize whole = m_workspace->maximumViewportSize();
    const QRect children = m_workspace->viewport()->childrenRect();
    const auto wider = [&](int width) { return children.left() < 0 || children.right() >= width; };
    const auto taller = [&](int height) {
        return children.top() < 0 || children.bottom() >= height;
    };
    const int barHeight = m_workspace->horizontalScrollBar()->sizeHint().height();
    const int barWidth = m_workspace->verticalScrollBar()->sizeHint().width();
    bool horizontal = wider(whole.width());
    bool vertical = taller(whole.height());
    if (horizontal && !vertical)
        vertical = taller(whole.height() - barHeight);
    if (vertical && !horizontal)
        horizontal = wider(whole.width() - barWidth);
    return whole - QSize(vertical ? barWidth : 0, horizontal ? barHeight : 0);
}

// The workspace scrolls its children themselves. Scrolled away from its origin, it would keep
// scroll bars to come back there even with every child inside the visible area.
void MdiFrame::scrollToOrigin()
{
    m_workspace->horizontalScrollBar()->setValue(0);
    m_workspace->verticalScrollBar()->setValue(0);
}

void MdiFrame::addChild(QMdiSubWindow *child)
{
    // A closed child has left the list already, also one whose picture did not open.
    const QList<QMdiSubWindow *> children = m_workspace->subWindowList(QMdiArea::CreationOrder);
    std::optional<QPoint> previous;
    int step = 0;
    if (!children.isEmpty()) {
        previous = children.last()->pos();
        step = titleBarHeight(children.last());
    }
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
    // Moved explicitly, so that the workspace does not place it again where it finds room.
    child->move(nextCascadePosition(previous, step, visibleArea()));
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
            releaseFreedMemory();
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

void MdiFrame::cascade()
{
    const QList<QMdiSubWindow *> children = arrangedChildren();
    if (children.isEmpty())
        return;
    QList<CascadedWindow> windows;
    for (QMdiSubWindow *child : children)
        windows.append({fittedSize(child), smallestSize(child), titleBarHeight(child)});
    scrollToOrigin();
    const QList<QRect> placed = cascadeWindows(windows, arrangementArea());
    for (qsizetype i = 0; i < children.size(); ++i) {
        children.at(i)->setGeometry(placed.at(i));
        children.at(i)->raise();
    }
    if (QMdiSubWindow *active = ActiveForm(); children.contains(active))
        active->raise();
}

void MdiFrame::tileHorizontally()
{
    const QList<QMdiSubWindow *> rows = arrangedChildren();
    if (rows.isEmpty())
        return;
    QSize minimum;
    for (QMdiSubWindow *child : rows)
        minimum = minimum.expandedTo(smallestSize(child));
    scrollToOrigin();
    const QList<QRect> tiles = tileWindows(int(rows.size()), minimum, arrangementArea());
    for (qsizetype i = 0; i < rows.size(); ++i)
        rows.at(i)->setGeometry(tiles.at(i));
}

void MdiFrame::arrangeIcons()
{
    const QRect area = m_workspace->viewport()->rect();
    int x = 0;
    int y = area.bottom() + 1;
    for (QMdiSubWindow *child : m_workspace->subWindowList(QMdiArea::CreationOrder)) {
        if (!child->isVisible() || !child->isMinimized())
            continue;
        const QSize size = child->size();
        // The first icon opens the bottom row; a full row makes the next one above it.
        if (x == 0 || x + size.width() > area.width()) {
            x = 0;
            y -= size.height();
        }
        child->move(x, y);
        x += size.width();
    }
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
