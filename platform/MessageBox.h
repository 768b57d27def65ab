// Message boxes in the style codes that commands speak of, through the modal seam.
#pragma once

#include <QString>

class QWidget;

namespace platform {

// A style is the buttons plus the icon; the first button is the default.
namespace MsgBoxStyle {
constexpr int OkOnly = 0;
constexpr int OkCancel = 1;
constexpr int Critical = 16;
constexpr int Question = 32;
constexpr int Exclamation = 48;
constexpr int Information = 64;
constexpr int CriticalOkCancel = Critical | OkCancel;
} // namespace MsgBoxStyle

// The answer; Esc and the title bar's close button answer Cancel where there is one.
namespace MsgBoxResult {
constexpr int Ok = 1;
constexpr int Cancel = 2;
} // namespace MsgBoxResult

// The text wraps within the box's width, a path too: where a run of it has nowhere to break and
// would not fit a line, it breaks anywhere.
int MsgBox(QWidget *parent, const QString &text, int style, const QString &title);

} // namespace platform
