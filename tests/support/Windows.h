// Looking at Pelorin's windows from a test: the picture windows and the menus as tables.
#pragma once

#include <QList>
#include <QStringList>

class Form1;
class MainFrame;
class QAction;

namespace platform {
class MdiFrame;
}

namespace fixtures {

// The open picture windows in the order of their creation.
QList<Form1 *> pictureWindows(const platform::MdiFrame &frame);

// Waits, running the event loop, until the files queued for opening (Multiple Open, drops) have
// all been opened or have failed; false after several seconds.
bool openingsDone(MainFrame &frame);

// Each item as "name=caption=shortcut", separators with the caption "-", and an item that carries
// a check mark with "checked" or "unchecked" in place of the shortcut.
QStringList menuTable(const QList<QAction *> &actions);

} // namespace fixtures
