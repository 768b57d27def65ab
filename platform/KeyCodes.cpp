// Key codes.
#include "KeyCodes.h"

#include <Qt>

namespace platform {

// Maps by name because the numberings differ: Qt::Key_Left is 0x01000012 and becomes 37, while
// Space is 32 in both.
int KeyCode(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Backspace:
        return KeyCodes::Backspace;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return KeyCodes::Return;
    case Qt::Key_Escape:
        return KeyCodes::Escape;
    case Qt::Key_Space:
        return KeyCodes::Space;
    case Qt::Key_Left:
        return KeyCodes::Left;
    case Qt::Key_Up:
        return KeyCodes::Up;
    case Qt::Key_Right:
        return KeyCodes::Right;
    case Qt::Key_Down:
        return KeyCodes::Down;
    case Qt::Key_Delete:
        return KeyCodes::Delete;
    // Returning qtKey unchanged would confuse keys, since Qt::Key_Percent is 37, the same number
    // as KeyCodes::Left.
    default:
        return 0;
    }
}

} // namespace platform
