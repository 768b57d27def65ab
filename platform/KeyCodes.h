// The virtual-key codes of keyboard keys, as the keyboard map of a window speaks of them.
#pragma once

namespace platform {

// Backspace 8, Return and keypad Enter 13, Esc 27, Space 32, Left 37, Up 38, Right 39, Down 40,
// Delete 46, digits 48-57, letters 65-90, F1-F12 112-123; 0 for a key without a code here.
int KeyCode(int qtKey);

} // namespace platform
