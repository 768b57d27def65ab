// Memory for a picture that a decoder fills row by row. A picture beyond the smallest gets a
// mapping of its own, apart from the small objects of the windows: in the allocator's memory the
// two came in turns, so that with hundreds of windows open every pass over them (and the
// workspace makes one at each activation) touched a page for each window, and took longer the
// more pictures lay between them. A large picture's mapping is in huge pages, which a second
// thread makes present ahead of the decoder: the kernel then zeroes a few dozen large pages on
// another core instead of taking tens of thousands of page faults on the decoder's. Filling a
// 24-megapixel photo this way takes about a fifth less time. When the system gives no thread, the
// decoder takes the faults itself, as it would for a smaller picture.
#pragma once

#include <atomic>

#include <QImage>

#include "WorkerThread.h"

namespace platform {

// Gives back to the system the mapping kept for the next picture, if any.
void releaseSparePictureMemory();

class PictureMemory
{
public:
    // A picture of width x height in format; isNull() when the memory cannot be had.
    PictureMemory(int width, int height, QImage::Format format);
    ~PictureMemory();
    PictureMemory(const PictureMemory &) = delete;
    PictureMemory &operator=(const PictureMemory &) = delete;

    bool isNull() const { return m_image.isNull(); }
    qsizetype sizeInBytes() const { return m_image.sizeInBytes(); }
    uchar *bits() { return m_image.bits(); }
    qsizetype bytesPerLine() const { return m_image.bytesPerLine(); }

    // The filled picture; it keeps the memory until its last copy goes.
    QImage take();

private:
    void stopMakingPresent();

    QImage m_image;
    std::atomic<bool> m_stop {false};
    WorkerThread m_present;
};

} // namespace platform
