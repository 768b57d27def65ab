// Acting on a modal dialog from a test while it is shown, without ever hanging.
#pragma once

#include <functional>

#include <QTimer>

namespace fixtures {

// Runs act as soon as the event loop of the modal dialog that the test opens next is running.
// Whatever act leaves behind, a failed check that returned early included, every modal dialog
// is put away after it, so the call that opened the dialog returns; a watchdog does the same
// when act never gets to finish.
class ModalScript
{
public:
    explicit ModalScript(std::function<void()> act, int watchdogMilliseconds = 10000);
    ~ModalScript();

    bool ran() const { return m_ran; }
    bool timedOut() const { return m_timedOut; }

    // Puts away every modal dialog that is shown.
    static void putAwayModals();

private:
    QTimer m_start;
    QTimer m_watchdog;
    bool m_ran = false;
    bool m_timedOut = false;
};

} // namespace fixtures
