// TEMPORARY stand-ins until the helpers' branches merge. Not to be committed to main.
#include <atomic>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BitmapRows.h"
#include "JpegFile.h"
#include "MemoryBudget.h"
#include "PictureSource.h"

namespace platform {

std::optional<BitmapRows> bitmapRows(QByteArrayView) { return std::nullopt; }
bool readBitmapRows(QByteArrayView, const BitmapRows &, const QRect &,
    const std::function<bool(int, const QRgb *)> &) { return false; }

} // namespace platform
