// Giving freed memory back to the system.
#include "FreedMemory.h"

#include <cstdlib> // defines __GLIBC__ with the GNU C library

#include "PictureMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void releaseFreedMemory()
{
    releaseSparePictureMemory();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace platform
