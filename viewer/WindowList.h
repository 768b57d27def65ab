// The window list of a Window menu: below the menu's own items, the first nine child windows of
// the workspace by their captions, the active one checked and, when it is not among the first
// nine, in the ninth place; with more windows than that, More Windows, a list of them all to
// choose from. Picking a window activates it.
#pragma once

class QMdiArea;
class QMenu;

void attachWindowList(QMenu *menu, QMdiArea *workspace);
