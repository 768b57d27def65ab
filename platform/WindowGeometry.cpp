// Window geometry in twips.
#include "WindowGeometry.h"

#include <QLayout>
#include <QMdiSubWindow>

#include "Twips.h"

namespace platform {

namespace {

// A child's client widget gets its geometry from the child's layout, which Qt otherwise only
// runs when the child is shown; reading the inner size must not depend on that.
QWidget *clientOf(QMdiSubWindow *child)
{
    if (QLayout *layout = child->layout())
        layout->activate();
    return child->widget();
}

} // namespace

QRectF outerTwips(QWidget *window)
{
    if (window->isWindow())
        return toTwips(window->frameGeometry());
    return toTwips(window->geometry());
}

QSizeF innerTwips(QWidget *window)
{
    QSize inner = window->size();
    if (auto *child = qobject_cast<QMdiSubWindow *>(window)) {
        if (QWidget *client = clientOf(child))
            inner = client->size();
    }
    return toTwips(QRect(QPoint(), inner)).size();
}

void moveTwips(QWidget *window, const QRectF &outer)
{
    const QRect target = toLogical(outer);
    if (!window->isWindow()) {
        window->setGeometry(target);
        return;
    }
    // A top-level window is moved by its frame and sized by its client area.
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    window->move(target.topLeft());
    window->resize(target.size() - frame);
}

void resizeInnerTwips(QWidget *window, const QSizeF &inner)
{
    const QRectF outer = outerTwips(window);
    const QSizeF frame = outer.size() - innerTwips(window);
    moveTwips(window, QRectF(outer.topLeft(), frame + inner));
}

} // namespace platform
