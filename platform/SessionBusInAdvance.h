// The connection to the desktop's session bus, made on a worker thread from the start. Qt makes
// it on the main thread when the first menu bar asks for a global menu and when accessibility
// looks for its bus; making it (or failing to, which starts a search for a bus launcher) takes
// some milliseconds, and by then it is ready. Qt keeps the one connection for the process.
#pragma once

#include <thread>

namespace platform {

class SessionBusInAdvance
{
public:
    SessionBusInAdvance();
    ~SessionBusInAdvance();
    SessionBusInAdvance(const SessionBusInAdvance &) = delete;
    SessionBusInAdvance &operator=(const SessionBusInAdvance &) = delete;

private:
    std::thread m_connector;
};

} // namespace platform
