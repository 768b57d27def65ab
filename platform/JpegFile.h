// Decoding JPEG files through libjpeg, which reports what Qt's decoder hides: whether the file
// ended inside its image data, and how many scans it asks the decoder to make.
#pragma once

#include "PictureFile.h"

namespace platform {

// Decodes the JPEG in the open regular file fd, from its start to the end of its image, into a
// Format_RGB888 picture; what follows the image is never read. Refuses as TooLarge what would
// exceed the memory or the decoding budget, as Damaged what is broken or cut off inside its image
// data.
LoadedPicture loadJpeg(int fd);

} // namespace platform
