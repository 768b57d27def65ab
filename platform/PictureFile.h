// Loading pictures from files: the content decides the format, only regular files are read, and
// no picture is decoded that would take the process past its memory budget.
#pragma once

#include <future>
#include <optional>

#include <QImage>
#include <QString>

#include "WorkerThread.h"

namespace platform {

enum class LoadError {
    None,
    CannotOpen, // missing, unreadable, a dangling link
    NotRegularFile, // a folder, FIFO, device or socket
    NotAPicture, // empty, or content that is no BMP, ICO, GIF or JPEG
    TooLarge, // decoding it would exceed the memory or the decoding budget
    Damaged, // a picture whose data is broken or cut short
    OutOfMemory, // neither memory nor the private cache file can take its bytes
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
// starts; loading a picture makes sure of it too, for programs that have no such start.
void usePictureMemoryBudget();

LoadedPicture loadPicture(const QString &path);

// loadPicture(path) on a worker thread, started at once, so that the picture decodes while the
// application object and the windows come up. It may be made before the application object
// exists; a JPEG then decodes straight away, while other formats need Qt's image plugins and
// wait until applicationReady(). take() waits for the result and gives it once. When the system
// gives no thread, take() loads the picture itself.
class PictureInAdvance
{
public:
    explicit PictureInAdvance(const QString &path);
    ~PictureInAdvance();
    PictureInAdvance(const PictureInAdvance &) = delete;
    PictureInAdvance &operator=(const PictureInAdvance &) = delete;

    const QString &path() const { return m_path; }
    // The application object exists: Qt's image plugins may be used.
    void applicationReady();
    LoadedPicture take();

private:
    QString m_path;
    std::promise<void> m_ready;
    bool m_readySent = false;
    std::optional<LoadedPicture> m_result;
    bool m_taken = false;
    WorkerThread m_worker;
};

} // namespace platform
