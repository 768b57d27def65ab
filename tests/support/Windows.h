// Looking at Pelorin's windows from a test: the picture windows and the menus as tables.
#pragma once

#include <QList>
#include <QStringList>

class Form1;
class MainFrame;
class QAction;
class QMainWindow;
class QMenu;

namespace platform {
class MdiFrame;
}

namespace fixtures {

// The open picture windows in the order of their creation.
QList<Form1 *> pictureWindows(const platform::MdiFrame &frame);

// Waits, running the event loop, until the files queued for opening (Multiple Open, drops) have
// all been opened or have failed; false after several seconds.
bool openingsDone(MainFrame &frame);

// The same until the frame's copies to the clipboard (Copy, Cut) have all landed or failed.
bool copiesDone(MainFrame &frame);

// The menus on the frame's menu bar now, in the bar's order.
QList<QMenu *> shownMenus(const QMainWindow &frame);
// The menu or the menu item of that name among the menus on the frame's bar now; null if none.
QMenu *shownMenu(const QMainWindow &frame, const char *name);
QAction *shownMenuItem(const QMainWindow &frame, const char *name);
// An item of the picture windows' menus as the user reaches it for this window: the window made
// the active one first, so that its menus are on the bar and its commands go to it.
QAction *pictureMenuItem(Form1 *form, const char *name);
// An item of the main window's own menus as the user reaches it: no picture window active.
QAction *mainMenuItem(platform::MdiFrame &frame, const char *name);

// Each item as "name=caption=shortcut", separators with the caption "-", and an item that carries
// a check mark with "checked" or "unchecked" in place of the shortcut.
QStringList menuTable(const QList<QAction *> &actions);

} // namespace fixtures
