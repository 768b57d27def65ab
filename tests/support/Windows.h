// Looking at Pelorin's windows from a test: the picture windows and the menus as tables.
#pragma once

#include <QList>
#include <QStringList>

class Form1;
class QAction;

namespace platform {
class MdiFrame;
}

namespace fixtures {

// The open picture windows in the order of their creation.
QList<Form1 *> pictureWindows(const platform::MdiFrame &frame);

// Each item as "name=caption=shortcut", separators with the caption "-", and an item that carries
// a check mark with "checked" or "unchecked" in place of the shortcut.
QStringList menuTable(const QList<QAction *> &actions);

} // namespace fixtures
