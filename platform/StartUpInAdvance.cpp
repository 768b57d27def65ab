// Start-up work done ahead of Qt on worker threads.
#include "StartUpInAdvance.h"

#include <fontconfig/fontconfig.h>

#include <QDBusConnection>
#include <QThread>

namespace platform {

StartUpInAdvance::StartUpInAdvance()
{
    // Qt's idea of the main thread is the first thread that asks for it, and it is to be this one.
    QThread::currentThread();
    // Fontconfig keeps one configuration for the process and makes it once; a second caller that
    // comes while it is being made waits for it or makes its own, and one of them is kept.
    m_fonts.startOrRunHere([] { FcInit(); });
    // Not here when no thread can be had: Qt connects through a thread of its own, and waits for
    // it without end when that one is refused too. Qt connects when it needs the bus, as it would
    // without this.
    m_sessionBus.start([] { QDBusConnection::sessionBus(); });
}

} // namespace platform
