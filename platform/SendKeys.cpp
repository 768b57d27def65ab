// Synthesised keystrokes.
#include "SendKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace platform {

namespace {

// QWidget::focusWidget() keeps a window's focus child even while the window is inactive; a window
// without one gets the keys itself.
QWidget *receiver(QWidget *window)
{
    if (QWidget *focus = window->focusWidget())
        return focus;
    return window;
}

void send(QWidget *to, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent event(type, key, modifiers);
    // Delivery is synchronous, so the event can live on the stack and is handled before this
    // returns.
    QApplication::sendEvent(to, &event);
}

} // namespace

void SendKeys(QWidget *window, const QString &keys)
{
    Qt::KeyboardModifiers modifiers;
    qsizetype i = 0;
    for (; i < keys.size(); ++i) {
        if (keys.at(i) == QLatin1Char('^'))
            modifiers |= Qt::ControlModifier;
        else if (keys.at(i) == QLatin1Char('+'))
            modifiers |= Qt::ShiftModifier;
        else
            break;
    }
    // For "+^{TAB}" the loop stops at i = 2, leaving "{TAB}". Any other remainder, including none
    // or text after the brace, sends nothing.
    if (keys.mid(i).compare(QLatin1String("{TAB}"), Qt::CaseInsensitive) != 0)
        return;
    // Looked up once, so the releases reach the widget that got the presses even if Tab moves the
    // focus.
    QWidget *to = receiver(window->window());
    // As a keyboard does it: modifiers down, the key down and up, modifiers up.
    const int key = (modifiers & Qt::ShiftModifier) ? Qt::Key_Backtab : Qt::Key_Tab;
    // Each modifier's press already includes its own flag and its release no longer does.
    Qt::KeyboardModifiers held;
    if (modifiers & Qt::ControlModifier) {
        held |= Qt::ControlModifier;
        send(to, QEvent::KeyPress, Qt::Key_Control, held);
    }
    if (modifiers & Qt::ShiftModifier) {
        held |= Qt::ShiftModifier;
        send(to, QEvent::KeyPress, Qt::Key_Shift, held);
    }
    send(to, QEvent::KeyPress, key, held);
    send(to, QEvent::KeyRelease, key, held);
    if (modifiers & Qt::ShiftModifier) {
        held &= ~Qt::ShiftModifier;
        send(to, QEvent::KeyRelease, Qt::Key_Shift, held);
    }
    if (modifiers & Qt::ControlModifier)
        send(to, QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
}

} // namespace platform
