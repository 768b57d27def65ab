// Loading pictures from files: the content decides the format, only regular files are read, and
// no picture is decoded that would take the process past its memory budget.
#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QIODevice>
#include <QSize>
#include <QString>


namespace pictures {

enum class LoadError {
    None,
    CannotOpen, // missing, unreadable, a dangling link
    NotRegularFile, // a folder, FIFO, device or socket
    NotAPicture, // empty, or content that is no BMP, ICO, GIF or JPEG
    TooLarge, // decoding it would exceed the memory or the decoding budget
    Damaged, // a picture whose data is broken or cut short
    OutOfMemory, // the memory to check or decode it cannot be had
    NotKept, // its bytes are past the memory's share, and the cache file cannot take them
};

struct LoadedPicture
{
    QImage image;
    LoadError error = LoadError::None;
};

// The most memory that decoding one picture may take: the decoded picture and the decoder's own
// buffers together. A 100-megapixel photo fits; larger declared sizes are refused unread.
inline constexpr qint64 PictureMemoryBudget = qint64(1024) * 1024 * 1024;

// The longest that decoding one picture may keep the program busy, in nanoseconds, as estimated
// from its size and data before it is decoded (and, for a JPEG's scans, while): about two
// seconds, with room for a 100-megapixel photo, progressive ones included; the largest
// progressive photos the memory budget admits would take twice as long.
inline constexpr double PictureDecodingBudgetNs = 2.3e9;

// Makes the budget Qt's own limit for decoded images, in place of Qt's default (128 MiB, too
// little for ordinary large photos) and of any limit set in the environment. It changes the
// environment, which other threads may be reading: start-up calls it first, before any thread
// starts; loading a picture makes sure of it too, for programs that have no such start. It also
// has the allocator map large blocks on their own, so that what decodes free goes back to the
// system, and under an address-space or data limit bounds its arenas (boundAllocatorArenas()).
void usePictureMemoryBudget();

// Decodes the picture at path whole: the loader's answer for a file, kept for the tools and
// tests that want a file's pixels at once.
LoadedPicture loadPicture(const QString &path);

// Opens path for reading without blocking (a FIFO with no writer would wait forever) and without
// following the path twice, so that the file that is checked is the file that is read; only a
// regular file. The caller closes it.
std::optional<int> openPictureFile(const QString &path, LoadError &error);

// Decodes a picture other than a JPEG from device, from its start, with the loader's checks.
// affordable, when given, is asked for the memory the decode takes once the header has told it,
// before anything is decoded; its false fails the decode as OutOfMemory.
LoadedPicture loadFromDevice(
    QIODevice &device, const std::function<bool(qint64 bytes)> &affordable = {});

// What loadFromDevice would make of device, found from its header without decoding: the error it
// would give before decoding, or the picture's size and the memory its decode takes (the picture
// and what Qt's decoder keeps beside it), reading no further than the header needs.
struct PictureNeeds
{
    LoadError error = LoadError::None;
    QSize size;
    qint64 decodingBytes = 0;
};
PictureNeeds inspectPicture(QIODevice &device);


} // namespace pictures
