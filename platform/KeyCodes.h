// The virtual-key codes of keyboard keys, as the keyboard map of a window speaks of them.
#pragma once

namespace platform {

namespace KeyCodes {
constexpr int Backspace = 8;
constexpr int Return = 13; // Return and keypad Enter
constexpr int Escape = 27;
constexpr int Space = 32;
constexpr int Left = 37;
constexpr int Up = 38;
constexpr int Right = 39;
constexpr int Down = 40;
constexpr int Delete = 46;
} // namespace KeyCodes

// The code of a Qt key, one of the above; 0 for a key that no keyboard map acts on.
int KeyCode(int qtKey);

} // namespace platform
