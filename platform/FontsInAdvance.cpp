// The system's font configuration, read on a worker thread from the first instruction.
#include "FontsInAdvance.h"

#include <fontconfig/fontconfig.h>

namespace platform {

// Fontconfig keeps one configuration for the process and makes it once; a second caller that
// comes while it is being made waits for it or makes its own, and one of them is kept.
FontsInAdvance::FontsInAdvance()
    : m_reader([] { FcInit(); })
{
}

FontsInAdvance::~FontsInAdvance()
{
    m_reader.join();
}

} // namespace platform
