// Menus built from a table that reads like the menu design it implements.
#pragma once

#include <functional>

#include <QKeySequence>
#include <QList>

class QMenu;
class QMenuBar;
class QObject;

namespace platform {

struct MenuRow
{
    enum Level { Menu, Item };
    Level level;
    const char *name; // object name, so that code and tests find the menu or item
    const char *caption; // "&" marks the access key; "-" is a separator line
    QKeySequence shortcut = {};
    std::function<void()> click = {};
    bool checkMark = false; // the item carries a check mark, set at design
};

// Adds the rows to the bar: each Menu row opens a menu of the bar, each Item row is added to the
// menu above it. The bar owns the menus, which may later be taken off it and put back; the clicks
// run while owner lives. Returns the menus made, in the order of the rows.
QList<QMenu *> buildMenus(QMenuBar *bar, const QList<MenuRow> &rows, QObject *owner);

} // namespace platform
