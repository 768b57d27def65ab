// Memory for a picture that a decoder fills row by row. A large picture gets its own mapping in
// huge pages, which a second thread makes present ahead of the decoder: the kernel then zeroes a
// few dozen large pages on another core instead of taking tens of thousands of page faults on the
// decoder's. Filling a 24-megapixel photo this way takes about a fifth less time.
#pragma once

#include <atomic>
#include <thread>

#include <QImage>

namespace platform {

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
    std::thread m_present;
};

} // namespace platform
