// A dialog of the program that is created on first use and afterwards only hidden, so that it
// keeps its state and its place between showings; the title bar's close button discards it, and
// the next use creates it afresh. While it exists it counts among the frame's loaded windows.
#pragma once

#include <utility>

#include <QDialog>
#include <QPointer>

namespace platform {

class MdiFrame;

// Registers the dialog as loaded, makes it come back where it was last, also when the user moved
// it there, and makes a close (the title bar's button) discard it: a modal showing ends, the
// dialog leaves the loaded windows and is deleted.
void keepOnDemand(MdiFrame &frame, QDialog *dialog);

template<class Dialog>
class OnDemandDialog
{
public:
    explicit OnDemandDialog(MdiFrame &frame)
        : m_frame(frame)
    {
    }

    // The dialog while it exists; null before the first use and after a discard.
    Dialog *loaded() const { return m_dialog; }

    // The dialog, created with the given arguments when there is none.
    template<class... Arguments>
    Dialog &load(Arguments &&...arguments)
    {
        if (!m_dialog) {
            m_dialog = new Dialog(std::forward<Arguments>(arguments)...);
            keepOnDemand(m_frame, m_dialog);
        }
        return *m_dialog;
    }

private:
    MdiFrame &m_frame;
    QPointer<Dialog> m_dialog;
};

} // namespace platform
