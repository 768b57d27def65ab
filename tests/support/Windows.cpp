// Looking at Pelorin's windows from a test.
#include "Windows.h"

#include <QDeadlineTimer>
#include <QTest>

#include "platform/Clipboard.h"
#include "viewer/MainFrame.h"

#include <QAction>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>

#include "platform/MdiFrame.h"
#include "viewer/Form1.h"

namespace fixtures {

QList<Form1 *> pictureWindows(const platform::MdiFrame &frame)
{
    // One entry per subwindow, so a child that is not a Form1 stands in the list as null.
    QList<Form1 *> forms;
    for (QMdiSubWindow *child : frame.workspace()->subWindowList(QMdiArea::CreationOrder))
        forms.append(qobject_cast<Form1 *>(child));
    return forms;
}

QList<QMenu *> shownMenus(const QMainWindow &frame)
{
    QList<QMenu *> menus;
    // menuWidget() only looks: on a frame without a menu bar it gives null and the list stays
    // empty, where menuBar() would create one.
    if (const auto *bar = qobject_cast<const QMenuBar *>(frame.menuWidget())) {
        for (const QAction *action : bar->actions()) {
            if (QMenu *menu = action->menu())
                menus.append(menu);
        }
    }
    return menus;
}

QMenu *shownMenu(const QMainWindow &frame, const char *name)
{
    for (QMenu *menu : shownMenus(frame)) {
        // Matched by object name, so captions and their ampersands play no part.
        if (menu->objectName() == QLatin1String(name))
            return menu;
    }
    return nullptr;
}

QAction *shownMenuItem(const QMainWindow &frame, const char *name)
{
    for (const QMenu *menu : shownMenus(frame)) {
        // Only the direct items of each menu are searched; an item inside a submenu is not found.
        for (QAction *action : menu->actions()) {
            if (action->objectName() == QLatin1String(name))
                return action;
        }
    }
    return nullptr;
}

QAction *pictureMenuItem(Form1 *form, const char *name)
{
    form->mdiArea()->setActiveSubWindow(form);
    // A subwindow is embedded, so window() gives the top-level frame around it; the form must sit
    // in a QMainWindow, as the cast is dereferenced unchecked.
    return shownMenuItem(*qobject_cast<QMainWindow *>(form->window()), name);
}

QAction *mainMenuItem(platform::MdiFrame &frame, const char *name)
{
    frame.workspace()->setActiveSubWindow(nullptr);
    return shownMenuItem(frame, name);
}

QStringList menuTable(const QList<QAction *> &actions)
{
    QStringList rows;
    for (const QAction *action : actions) {
        const QString caption = action->isSeparator() ? QStringLiteral("-") : action->text();
        // A save item might give "mFileSave=&Save=Ctrl+S", an unnamed plain separator "=-=".
        // PortableText keeps shortcuts the same on every platform and in every language.
        const QString last = action->isCheckable()
            ? QString::fromLatin1(action->isChecked() ? "checked" : "unchecked")
            : action->shortcut().toString(QKeySequence::PortableText);
        rows.append(action->objectName() + '=' + caption + '=' + last);
    }
    return rows;
}

bool openingsDone(MainFrame &frame)
{
    const QDeadlineTimer deadline(20000);
    // Idle is tested before the deadline, so a queue with nothing to do returns true at once.
    while (!frame.openingQueue().isIdle()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

bool copiesDone(MainFrame &frame)
{
    const QDeadlineTimer deadline(20000);
    while (frame.clipboardCopier().copying()) {
        if (deadline.hasExpired())
            return false;
        // Events are processed between checks, which a plain sleep would hold up.
        QTest::qWait(5);
    }
    return true;
}

} // namespace fixtures
