// What Qt would do on the main thread as the first window comes up, done on worker threads from
// the first instruction, so that by then it is ready:
// - the system's font configuration, read when the first window asks for a font (some forty
//   configuration files and the font caches, several milliseconds);
// - the connection to the desktop's session bus, made when the first menu bar looks for a global
//   menu and when accessibility looks for its bus (or the failure to make one, which first
//   searches the PATH for a bus launcher). Qt keeps the one connection for the process.
// When the system gives no thread, the fonts are read here at once, and the bus is left to Qt.
#pragma once

#include "pictures/WorkerThread.h"

namespace platform {

class StartUpInAdvance
{
public:
    StartUpInAdvance();
    StartUpInAdvance(const StartUpInAdvance &) = delete;
    StartUpInAdvance &operator=(const StartUpInAdvance &) = delete;

private:
    pictures::WorkerThread m_fonts;
    pictures::WorkerThread m_sessionBus;
};

} // namespace platform
