// Acting on modal dialogs from a test.
#include "ModalScript.h"

#include <QApplication>
#include <QDialog>

namespace fixtures {

ModalScript::ModalScript(std::function<void()> act, int watchdogMilliseconds)
{
    m_start.setSingleShot(true);
    QObject::connect(&m_start, &QTimer::timeout, [this, act = std::move(act)] {
        act();
        m_ran = true;
        putAwayModals();
    });
    m_start.start(0);
    m_watchdog.setSingleShot(true);
    QObject::connect(&m_watchdog, &QTimer::timeout, [this] {
        m_timedOut = true;
        putAwayModals();
    });
    m_watchdog.start(watchdogMilliseconds);
}

ModalScript::~ModalScript()
{
    m_start.stop();
    m_watchdog.stop();
}

void ModalScript::putAwayModals()
{
    // Bounded: a dialog that refuses to go must not keep the test here either.
    for (int i = 0; i < 16; ++i) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            modal->hide();
    }
}

} // namespace fixtures
