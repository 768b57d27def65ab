// Building menus from a table.
#include "MenuTable.h"

#include <QMenu>
#include <QMenuBar>

namespace platform {

// Walks the rows once, carrying the latest menu along, so row order alone decides which menu an
// item or separator joins.
QList<QMenu *> buildMenus(QMenuBar *bar, const QList<MenuRow> &rows, QObject *owner)
{
    QList<QMenu *> menus;
    QMenu *menu = nullptr;
    for (const MenuRow &row : rows) {
        const QString name = QString::fromLatin1(row.name);
        const QString caption = QString::fromUtf8(row.caption);
        if (row.level == MenuRow::Menu) {
            menu = bar->addMenu(caption);
            menu->setObjectName(name);
            // The bar holds this action rather than the menu itself, so both answer to the name.
            menu->menuAction()->setObjectName(name);
            menus.append(menu);
            continue;
        }
        // Items ahead of the first Menu row have no menu to join and are dropped.
        if (!menu)
            continue;
        QAction *action =
            caption == QLatin1String("-") ? menu->addSeparator() : menu->addAction(caption);
        action->setObjectName(name);
        action->setParent(menu);
        if (row.checkMark) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        if (!row.shortcut.isEmpty())
            action->setShortcut(row.shortcut);
        // The connection keeps its own copy of click, so rows may be destroyed after the call.
        if (row.click)
            QObject::connect(action, &QAction::triggered, owner, row.click);
    }
    return menus;
}

} // namespace platform
