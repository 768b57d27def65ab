// The application's style: the desktop's own, with the icons of the menu bars' extension buttons
// and of the picture windows' system menus made only when they are first drawn. The common style
// reads those icons from image files. The first image file read loads every image format plugin
// to ask which one can read it: several libraries loaded and bound at every start-up, for a
// button that shows only when a menu bar is too narrow for its menus. And every picture window
// would decode the icons of its own system menu as it is made; the picture windows share one of
// each.
#pragma once

#include <functional>

#include <QHash>
#include <QIcon>
#include <QProxyStyle>

namespace platform {

class ApplicationStyle : public QProxyStyle
{
public:
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
        const QWidget *widget = nullptr) const override;

private:
    QIcon kept(StandardPixmap standardIcon, const std::function<QIcon()> &make) const;

    mutable QHash<StandardPixmap, QIcon> m_icons;
};

// An icon of XPM files among the program's resources, each read as XPM. An icon file whose format
// Qt has to find out loads every image format plugin to ask each one whether it can read it.
QIcon xpmIcon(const QStringList &files);

} // namespace platform
