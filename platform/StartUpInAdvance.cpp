// Start-up work done ahead of Qt on worker threads.
#include "StartUpInAdvance.h"

#include <fontconfig/fontconfig.h>

#include <QDBusConnection>
#include <QThread>

namespace platform {

// Fontconfig keeps one configuration for the process and makes it once; a second caller that
// comes while it is being made waits for it or makes its own, and one of them is kept.
StartUpInAdvance::StartUpInAdvance()
    : m_fonts([] { FcInit(); })
{
    // Qt's idea of the main thread is the first thread that asks for it, and it is to be this one.
    QThread::currentThread();
    m_sessionBus = std::thread([] { QDBusConnection::sessionBus(); });
}

StartUpInAdvance::~StartUpInAdvance()
{
    m_sessionBus.join();
    m_fonts.join();
}

} // namespace platform
