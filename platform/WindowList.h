// The window list of a Window menu: below the menu's own items, every child window of the
// workspace by its caption, the active one marked; picking one activates it.
#pragma once

class QMdiArea;
class QMenu;

namespace platform {

void attachWindowList(QMenu *menu, QMdiArea *workspace);

} // namespace platform
