// Keystrokes sent to the program itself, handled before the call returns.
#pragma once

#include <QString>

class QWidget;

namespace platform {

// Keys in the usual notation: "^" Ctrl and "+" Shift for the key that follows, "{TAB}" the Tab
// key; so "^{TAB}" is Ctrl+Tab and "+^{TAB}" is Shift+Ctrl+Tab. They go to the program's window
// as typed keys would: to the widget that holds its focus, also while another program is active.
void SendKeys(QWidget *window, const QString &keys);

} // namespace platform
