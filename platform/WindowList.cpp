// The window list, rebuilt each time its menu opens.
#include "WindowList.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>

namespace platform {

namespace {

// Dynamic property that marks the actions added here, so a rebuild removes those and leaves the
// menu's own items.
const char *const ListEntry = "pelorinWindowListEntry";

} // namespace

void attachWindowList(QMenu *menu, QMdiArea *workspace)
{
    // The connection ends with the menu, but workspace is held as a plain pointer and must be
    // alive whenever the menu opens.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, workspace] {
        // actions() returns a list of its own, so deleting an action, which also takes it out of
        // the menu, does not disturb the loop.
        for (QAction *action : menu->actions()) {
            if (action->property(ListEntry).toBool())
                delete action;
        }
        const QList<QMdiSubWindow *> children = workspace->subWindowList(QMdiArea::CreationOrder);
        if (children.isEmpty())
            return;
        menu->addSeparator()->setProperty(ListEntry, true);
        int number = 0;
        for (QMdiSubWindow *child : children) {
            ++number;
            QString caption = child->windowTitle();
            caption.replace(QLatin1String("[*][*]"), QLatin1String("[*]"));
            // Doubled so that a caption's ampersand is shown and does not become a shortcut; the
            // number's own "&" is added afterwards.
            caption.replace(QLatin1Char('&'), QLatin1String("&&"));
            // Only 1 to 9 get a shortcut digit. The caption is substituted last, so a "%1" inside
            // it stays as text.
            const QString text = number < 10 ? QStringLiteral("&%1 %2").arg(number).arg(caption)
                                             : QStringLiteral("%1 %2").arg(number).arg(caption);
            QAction *entry = menu->addAction(text);
            entry->setProperty(ListEntry, true);
            entry->setCheckable(true);
            entry->setChecked(child == workspace->currentSubWindow());
            // Becomes null if the child is destroyed before its entry is picked.
            QPointer<QMdiSubWindow> target(child);
            QObject::connect(entry, &QAction::triggered, workspace, [workspace, target] {
                if (target)
                    workspace->setActiveSubWindow(target);
            });
        }
    });
}

} // namespace platform
