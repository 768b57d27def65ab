// The session bus, connected on a worker thread from the start.
#include "SessionBusInAdvance.h"

#include <QDBusConnection>
#include <QThread>

namespace platform {

SessionBusInAdvance::SessionBusInAdvance()
{
    // Qt's idea of the main thread is the first thread that asks for it, and it is to be this one.
    QThread::currentThread();
    m_connector = std::thread([] { QDBusConnection::sessionBus(); });
}

SessionBusInAdvance::~SessionBusInAdvance()
{
    m_connector.join();
}

} // namespace platform
