// The system's font configuration, read on a worker thread from the first instruction. Reading
// it (some forty configuration files and the font caches) takes several milliseconds, and Qt
// would do it on the main thread when the first window asks for a font; by then it is ready.
#pragma once

#include <thread>

namespace platform {

class FontsInAdvance
{
public:
    FontsInAdvance();
    ~FontsInAdvance();
    FontsInAdvance(const FontsInAdvance &) = delete;
    FontsInAdvance &operator=(const FontsInAdvance &) = delete;

private:
    std::thread m_reader;
};

} // namespace platform
