// The application's style, with icons made when first drawn.
#include "ApplicationStyle.h"

#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPointer>

namespace platform {

namespace {

// An icon of the base style, asked for when it is first drawn or measured.
class DeferredIconEngine : public QIconEngine
{
public:
    DeferredIconEngine(QStyle *style, QStyle::StandardPixmap which)
        : m_style(style)
        , m_which(which)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(
        const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QIconEngine *clone() const override { return new DeferredIconEngine(*this); }

private:
    const QIcon &icon()
    {
        if (!m_made) {
            m_made = true;
            if (m_style)
                m_icon = m_style->standardIcon(m_which);
        }
        return m_icon;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_which;
    bool m_made = false;
    QIcon m_icon;
};

} // namespace

QIcon ApplicationStyle::standardIcon(
    StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const
{
    switch (standardIcon) {
    case SP_ToolBarHorizontalExtensionButton:
    case SP_ToolBarVerticalExtensionButton:
    // The items of the system menu of every picture window, which few ever open.
    case SP_TitleBarNormalButton:
    case SP_TitleBarMinButton:
    case SP_TitleBarMaxButton:
    case SP_TitleBarCloseButton:
        return kept(standardIcon, [this, standardIcon] {
            return QIcon(new DeferredIconEngine(baseStyle(), standardIcon));
        });
    // Drawn by every picture window as it is made.
    case SP_TitleBarMenuButton:
        return kept(
            standardIcon, [this, standardIcon] { return baseStyle()->standardIcon(standardIcon); });
    default:
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
}

// One icon of each kind for all who ask: an icon made afresh for each would read its image files
// again.
QIcon ApplicationStyle::kept(StandardPixmap standardIcon, const std::function<QIcon()> &make) const
{
    auto found = m_icons.find(standardIcon);
    if (found == m_icons.end())
        found = m_icons.insert(standardIcon, make());
    return *found;
}

QIcon xpmIcon(const QStringList &files)
{
    QIcon icon;
    for (const QString &file : files) {
        QImageReader reader(file, "XPM");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace platform
