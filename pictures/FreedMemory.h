// Giving freed memory back to the system.
#pragma once

namespace pictures {

// Returns to the system the memory that the allocator holds free, where the C library can.
void releaseFreedMemory();

} // namespace pictures
