// Keystrokes sent to the program itself, handled before the call returns.
#pragma once

#include <QString>

namespace platform {

// Keys in the usual notation: "^" Ctrl and "+" Shift for the key that follows, "{TAB}" the Tab
// key; so "^{TAB}" is Ctrl+Tab and "+^{TAB}" is Shift+Ctrl+Tab. They go to the widget with the
// focus, or to the active window when none has it.
void SendKeys(const QString &keys);

} // namespace platform
