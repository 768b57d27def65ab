// See DiskStandIn.cpp: a tmpfs mounted from this source is, to fstatfs(), on a disk.
#pragma once

namespace fixtures {

inline constexpr char SmallDiskSource[] = "pelorin-small-disk";

} // namespace fixtures
