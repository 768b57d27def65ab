// The main window as the picture windows see it.
#include "MainFrame.h"

#include <algorithm>
#include <optional>

#include <QAction>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionTitleBar>

#include "Form1.h"
#include "StatusNotice.h"
#include "pictures/Engine.h"
#include "platform/Clipboard.h"

MainFrame::MainFrame(pictures::Engine &engine, QWidget *parent)
    : platform::MdiFrame(parent)
    , m_engine(engine)
    , m_notice(new StatusNotice(StatusBar1()))
{
    connect(workspace(), &QMdiArea::subWindowActivated, m_notice, &StatusNotice::windowActivated);
}

MainFrame::~MainFrame()
{
    delete m_fileSelectDlg.loaded();
}

platform::ClipboardCopier &MainFrame::clipboardCopier()
{
    if (!m_clipboardCopier)
        m_clipboardCopier = std::make_unique<platform::ClipboardCopier>(m_engine.commands());
    return *m_clipboardCopier;
}

void MainFrame::setOwnMenus(const QList<QMenu *> &menus)
{
    m_ownMenus = menus;
    showMenus(m_ownMenus);
}

// The bar changes only when a picture window becomes active with none before it, or the last one
// goes: from one picture window to another, only the Status Bar mark changes.
void MainFrame::childActivated(QMdiSubWindow *child)
{
    const bool picture = qobject_cast<Form1 *>(ActiveForm()) != nullptr;
    if (picture != m_showingPictureMenus) {
        if (picture && m_pictureMenus.isEmpty()) {
            m_pictureMenus = Form1::createMenus(*this);
            m_statusBarItem = menuBar()->findChild<QAction *>(QStringLiteral("mViewStatusBar"));
        }
        showMenus(picture ? m_pictureMenus : m_ownMenus);
        m_showingPictureMenus = picture;
    }
    platform::MdiFrame::childActivated(child);
}

// The menus taken off the bar stay made, owned by the bar; their shortcuts count only while they
// are on it.
void MainFrame::showMenus(const QList<QMenu *> &menus)
{
    QMenuBar *bar = menuBar();
    for (QAction *action : bar->actions())
        bar->removeAction(action);
    for (QMenu *menu : menus)
        bar->addAction(menu->menuAction());
}

QList<QMdiSubWindow *> MainFrame::childrenInTurn() const
{
    QList<QMdiSubWindow *> children = workspace()->subWindowList(QMdiArea::CreationOrder);
    const qsizetype active = children.indexOf(ActiveForm());
    if (active > 0)
        std::rotate(children.begin(), children.begin() + active, children.end());
    return children;
}

void MainFrame::Arrange(Arrangement arrangement)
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
QList<QMdiSubWindow *> MainFrame::arrangedChildren()
{
    QList<QMdiSubWindow *> children;
    for (QMdiSubWindow *child : workspace()->subWindowList(QMdiArea::CreationOrder)) {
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
QSize MainFrame::arrangementArea() const
{
    return workspace()->maximumViewportSize();
}

// The visible workspace once its scroll bars have caught up with its children, which they do only
// when the event loop next runs: with pictures opened one after another in one go, that is after
// the last. A scroll bar takes room from the other direction, so it may bring the other along.
QSize MainFrame::visibleArea() const
{
    const QSize whole = workspace()->maximumViewportSize();
    const QRect children = workspace()->viewport()->childrenRect();
    const auto wider = [&](int width) { return children.left() < 0 || children.right() >= width; };
    const auto taller = [&](int height) {
        return children.top() < 0 || children.bottom() >= height;
    };
    const int barHeight = workspace()->horizontalScrollBar()->sizeHint().height();
    const int barWidth = workspace()->verticalScrollBar()->sizeHint().width();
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
void MainFrame::scrollToOrigin()
{
    workspace()->horizontalScrollBar()->setValue(0);
    workspace()->verticalScrollBar()->setValue(0);
}

void MainFrame::addPictureWindow(QMdiSubWindow *child)
{
    // A closed child has left the list already, also one whose picture did not open.
    const QList<QMdiSubWindow *> children = workspace()->subWindowList(QMdiArea::CreationOrder);
    std::optional<QPoint> previous;
    int step = 0;
    if (!children.isEmpty()) {
        previous = children.last()->pos();
        step = titleBarHeight(children.last());
    }
    platform::MdiFrame::addChild(child);
    // Moved explicitly, so that the workspace does not place it again where it finds room.
    child->move(nextCascadePosition(previous, step, visibleArea()));
}

void MainFrame::cascade()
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

void MainFrame::tileHorizontally()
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

void MainFrame::arrangeIcons()
{
    const QRect area = workspace()->viewport()->rect();
    int x = 0;
    int y = area.bottom() + 1;
    for (QMdiSubWindow *child : workspace()->subWindowList(QMdiArea::CreationOrder)) {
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
