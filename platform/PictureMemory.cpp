// Memory for a picture that a decoder fills row by row.
#include "PictureMemory.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <sys/mman.h>

#include <QtNumeric>

#include "RoundUp.h"

namespace platform {

namespace {

constexpr qsizetype HugePage = qsizetype(2) * 1024 * 1024;
constexpr qsizetype SmallPage = 4096;
// From this size on a picture has a mapping of its own, as the allocator gives a block at first.
constexpr qsizetype OwnMappingBytes = qsizetype(128) * 1024;
// From this size on its pages are huge ones that a second thread makes present: below it, the page
// faults of filling a picture cost less than starting a thread, and compacting memory for huge
// pages as it fills up would cost more.
constexpr qsizetype PresentAheadBytes = qsizetype(8) * 1024 * 1024;

struct Mapping
{
    uchar *start;
    qsizetype length;
};

// The mapping of the picture of ordinary size freed last, kept for the next one that fits in it: a
// window closed and another opened then fills pages that are present already, as it would in the
// allocator's own memory. A picture may be freed on any thread.
std::mutex spareLock;
Mapping spare {nullptr, 0};

void unmap(void *info)
{
    const auto *mapping = static_cast<Mapping *>(info);
    Mapping released = *mapping;
    delete mapping;
    if (released.length < PresentAheadBytes) {
        const std::lock_guard<std::mutex> locked(spareLock);
        std::swap(released, spare);
    }
    if (released.start)
        ::munmap(released.start, size_t(released.length));
}

// A mapping of at least length bytes, the spare one when it fits without wasting a quarter of it.
Mapping mapOrdinary(qsizetype length)
{
    {
        const std::lock_guard<std::mutex> locked(spareLock);
        if (spare.start && spare.length >= length && spare.length - length <= spare.length / 4)
            return std::exchange(spare, Mapping {nullptr, 0});
    }
    void *mapped =
        ::mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return {nullptr, 0};
    return {static_cast<uchar *>(mapped), length};
}

// Maps length bytes whose start is aligned to a huge page, and only those, in huge pages but for
// the last, partial one: it stays in small pages, so that no more than the picture becomes
// resident.
Mapping mapInHugePages(qsizetype length)
{
    const qsizetype reserved = length + HugePage;
    void *mapped = ::mmap(
        nullptr, size_t(reserved), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return {nullptr, 0};
    auto *const first = static_cast<uchar *>(mapped);
    auto *const start = reinterpret_cast<uchar *>(roundUp(qsizetype(quintptr(first)), HugePage));
    if (start > first)
        ::munmap(first, size_t(start - first));
    uchar *const end = start + length;
    if (end < first + reserved)
        ::munmap(end, size_t(first + reserved - end));
    ::madvise(start, size_t(length / HugePage * HugePage), MADV_HUGEPAGE);
    return {start, length};
}

} // namespace

void releaseSparePictureMemory()
{
    Mapping released {nullptr, 0};
    {
        const std::lock_guard<std::mutex> locked(spareLock);
        std::swap(released, spare);
    }
    if (released.start)
        ::munmap(released.start, size_t(released.length));
}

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
    const bool large = bytes >= PresentAheadBytes;
    const Mapping mapped = large ? mapInHugePages(length) : mapOrdinary(length);
    if (!mapped.start)
        return;
    auto *mapping = new Mapping(mapped);
    m_image = QImage(mapped.start, width, height, bytes / height, format, unmap, mapping);
    if (m_image.isNull()) {
        unmap(mapping);
        return;
    }
    if (!large)
        return;
    m_present.start([this, start = mapped.start, length] {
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
    m_present.wait();
}

} // namespace platform
