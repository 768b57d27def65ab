// The children's titles.
#include "MdiChild.h"

#include <QPainter>
#include <QStyleOptionTitleBar>

namespace platform {

void MdiChild::setTitle(const QString &title)
{
    m_title = title;
    setAccessibleName(title);
    update();
}

void TitleBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
    QPainter *painter, const QWidget *widget) const
{
    const auto *child = dynamic_cast<const MdiChild *>(widget);
    const auto *bar = qstyleoption_cast<const QStyleOptionTitleBar *>(option);
    if (control != CC_TitleBar || !child || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    QStyleOptionTitleBar titled = *bar;
    titled.fontMetrics = painter->fontMetrics();
    const int width = subControlRect(CC_TitleBar, &titled, SC_TitleBarLabel, widget).width();
    titled.text = titled.fontMetrics.elidedText(child->title(), Qt::ElideRight, width);
    QProxyStyle::drawComplexControl(control, &titled, painter, widget);
}

} // namespace platform
