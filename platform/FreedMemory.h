// Giving freed memory back to the system.
#pragma once

namespace platform {

// Returns to the system the memory that the allocator holds free, where the C library can, and
// the memory kept for the next picture.
void releaseFreedMemory();

} // namespace platform
