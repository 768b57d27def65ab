// Message boxes in the style codes that commands speak of, through the modal seam.
#pragma once

#include <QString>

class QWidget;

namespace platform {

// Style: the buttons (0 OK, 1 OK and Cancel) plus the icon (16 critical, 32 question,
// 48 exclamation, 64 information); the first button is the default. The answer: 1 OK, 2 Cancel;
// Esc and the title bar's close button answer Cancel where there is one.
int MsgBox(QWidget *parent, const QString &text, int style, const QString &title);

} // namespace platform
