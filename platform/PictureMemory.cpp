// Memory for a picture that a decoder fills row by row.
#include "PictureMemory.h"

#include <algorithm>

#include <sys/mman.h>

#include <QtNumeric>

namespace platform {

namespace {

constexpr qsizetype HugePage = qsizetype(2) * 1024 * 1024;
constexpr qsizetype SmallPage = 4096;
// Below this, the page faults of filling a picture cost less than starting a thread.
constexpr qsizetype OwnMappingBytes = qsizetype(8) * 1024 * 1024;

qsizetype roundUp(qsizetype n, qsizetype to)
{
    return (n + to - 1) / to * to;
}

struct Mapping
{
    uchar *start;
    qsizetype length;
};

void unmap(void *info)
{
    const auto *mapping = static_cast<Mapping *>(info);
    ::munmap(mapping->start, size_t(mapping->length));
    delete mapping;
}

// Maps length bytes whose start is aligned to a huge page, and only those.
uchar *mapAligned(qsizetype length)
{
    const qsizetype reserved = length + HugePage;
    void *mapped = ::mmap(
        nullptr, size_t(reserved), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto *const first = static_cast<uchar *>(mapped);
    auto *const start = reinterpret_cast<uchar *>(roundUp(qsizetype(quintptr(first)), HugePage));
    if (start > first)
        ::munmap(first, size_t(start - first));
    uchar *const end = start + length;
    if (end < first + reserved)
        ::munmap(end, size_t(first + reserved - end));
    return start;
}

} // namespace

PictureMemory::PictureMemory(int width, int height, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    qsizetype lineBits = 0;
    qsizetype bytes = 0;
    if (width <= 0 || height <= 0 || qMulOverflow(qsizetype(width), qsizetype(depth), &lineBits) ||
        qMulOverflow((lineBits + 31) / 32 * 4, qsizetype(height), &bytes)) {
        return;
    }
    if (bytes < OwnMappingBytes) {
        m_image = QImage(width, height, format);
        return;
    }
    const qsizetype length = roundUp(bytes, SmallPage);
    uchar *const start = mapAligned(length);
    if (!start)
        return;
    // The last, partial huge page stays in small pages, so that no more than the picture becomes
    // resident.
    ::madvise(start, size_t(bytes / HugePage * HugePage), MADV_HUGEPAGE);
    auto *mapping = new Mapping {start, length};
    m_image = QImage(start, width, height, bytes / height, format, unmap, mapping);
    if (m_image.isNull()) {
        unmap(mapping);
        return;
    }
    m_present = std::thread([this, start, length] {
        // Kernels before 5.14 do not know the request; the decoder then takes the faults itself.
        for (qsizetype at = 0; at < length && !m_stop.load(std::memory_order_relaxed);
             at += HugePage) {
            if (::madvise(
                    start + at, size_t(std::min(HugePage, length - at)), MADV_POPULATE_WRITE) != 0)
                break;
        }
    });
}

PictureMemory::~PictureMemory()
{
    stopMakingPresent();
}

QImage PictureMemory::take()
{
    stopMakingPresent();
    return std::move(m_image);
}

void PictureMemory::stopMakingPresent()
{
    m_stop.store(true, std::memory_order_relaxed);
    if (m_present.joinable())
        m_present.join();
}

} // namespace platform
