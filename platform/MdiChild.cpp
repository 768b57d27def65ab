// The children's titles, on their title bars and for a screen reader.
#include "MdiChild.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyleOptionTitleBar>

namespace platform {

namespace {

// A child as a screen reader sees it: a window named by its title, which is its accessible name,
// and active while its title bar shows it as the active one.
class AccessibleChild : public QAccessibleWidget
{
public:
    explicit AccessibleChild(MdiChild *child)
        : QAccessibleWidget(child, QAccessible::Window)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const QWidget *child = widget();
        state.active = child->windowState().testFlag(Qt::WindowActive);
        state.movable = !child->isMaximized();
        state.sizeable = !child->isMaximized();
        return state;
    }
};

// Asked first with the most derived class of each object, so that it answers for a child before
// Qt's own interface of a sub-window does.
QAccessibleInterface *accessibleChild(const QString &, QObject *object)
{
    if (auto *child = qobject_cast<MdiChild *>(object))
        return new AccessibleChild(child);
    return nullptr;
}

} // namespace

MdiChild::MdiChild(QWidget *parent, Qt::WindowFlags flags)
    : QMdiSubWindow(parent, flags)
{
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleChild);
        return true;
    }();
    Q_UNUSED(accessible);
    // A screen reader hears that the window has become the active one, or is no longer.
    connect(this, &QMdiSubWindow::windowStateChanged, this,
        [this](Qt::WindowStates before, Qt::WindowStates now) {
            if (!QAccessible::isActive() || !((before ^ now) & Qt::WindowActive))
                return;
            QAccessible::State changed;
            changed.active = true;
            QAccessibleStateChangeEvent event(this, changed);
            QAccessible::updateAccessibility(&event);
        });
}

// Qt 6.4 tells of that mode only by the grab of the mouse that the sub-window holds for as long as
// the mode lasts (it grabs no keyboard, and a move or size with the mouse grabs nothing).
bool MdiChild::movingOrSizingByKeys() const
{
    return QWidget::mouseGrabber() == this;
}

void MdiChild::setTitle(const QString &title)
{
    m_title = title;
    // Also tells a screen reader of the new name.
    setAccessibleName(title);
    update();
}

// The style centres the caption in its title bar. A window wider than the workspace, as most
// photos make, would then show its caption out of view, or none at all; so the caption is drawn
// at the left of the bar, as if the bar were just wide enough for it, over the bar drawn whole
// without one.
void TitleBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
    QPainter *painter, const QWidget *widget) const
{
    const auto *child = dynamic_cast<const MdiChild *>(widget);
    const auto *bar = qstyleoption_cast<const QStyleOptionTitleBar *>(option);
    if (control != CC_TitleBar || !child || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    QStyleOptionTitleBar whole = *bar;
    whole.text.clear();
    QProxyStyle::drawComplexControl(control, &whole, painter, widget);
    if (!(bar->subControls & SC_TitleBarLabel) || child->title().isEmpty())
        return;

    QStyleOptionTitleBar caption = *bar;
    caption.subControls = SC_TitleBarLabel;
    caption.fontMetrics = painter->fontMetrics();
    const QRect label = subControlRect(CC_TitleBar, &caption, SC_TitleBarLabel, widget);
    // Room beside the text that the style keeps clear of it, so that the caption is not elided
    // in the narrower bar while it fits the whole one.
    constexpr int Margins = 24;
    caption.text = caption.fontMetrics.elidedText(child->title(), Qt::ElideRight, label.width());
    const int needed = caption.fontMetrics.horizontalAdvance(caption.text) + Margins;
    QRect clip = label;
    if (needed < label.width()) {
        caption.rect.setWidth(caption.rect.width() - (label.width() - needed));
        // Short of the narrower bar's own right end, which the style draws as an end.
        clip = subControlRect(CC_TitleBar, &caption, SC_TitleBarLabel, widget)
                   .adjusted(0, 0, -Margins / 4, 0) &
            label;
    }
    painter->save();
    painter->setClipRect(clip, Qt::IntersectClip);
    QProxyStyle::drawComplexControl(control, &caption, painter, widget);
    painter->restore();
}

// Qt 6.4 hides a maximized child's title bar whenever the main window's menu widget is a menu bar,
// and puts the child's buttons into that bar's corners instead, with its window title (which a
// child here leaves empty) added to the main window's: the caption would be nowhere. With this
// hint the child keeps its own title bar (tst_picturewindow: maximizedKeepsItsTitleBar).
int TitleBarStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
    QStyleHintReturn *returnData) const
{
    if (hint == SH_Workspace_FillSpaceOnMaximize && dynamic_cast<const MdiChild *>(widget))
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace platform
