// A process that keeps picture sources or holds a cache file, for tst_memory to watch from
// outside: what becomes of its cache file when it exits or is killed, what it reads as its
// memory and budgets in a control group or under limits of its own.
//
//   sourcekeeper available             says memoryAvailableToProcess()
//   sourcekeeper budgets               says "available pixels,sources,working"
//   sourcekeeper keep SIZES exit|wait  keeps sources of SIZES ("4096,65536x3"), says where each
//                                      went ("memory", "file") or why it could not be kept
//                                      ("full", "symbolic-link"...); with wait, holds them
//                                      until its standard input closes
//   sourcekeeper hold PATH             holds PATH locked as a running Pelorin holds its cache
//                                      file, says "held", until its standard input closes
//   sourcekeeper churn SIZES ALIVE     keeps sources of SIZES one after the other, the oldest
//                                      let go whenever ALIVE are kept; after each keep says
//                                      where it went, the pages the live sources take, and the
//                                      cache file's size and allocated bytes; once all have
//                                      gone, "released" and the file's size and allocated bytes
//   sourcekeeper decode PATH           opens the picture at PATH, lets go of its pixels and
//                                      decodes it again from its source: "decoded" or "failed"
//   sourcekeeper open THREADS PATH...  opens the pictures at PATH... on THREADS threads at
//                                      once, as Multiple Open does, keeping each with its part
//                                      in view decoded: "opened N" for the N that opened
//   sourcekeeper checkers PATH...      opens the pictures at PATH... as the opening queue does,
//                                      on a pool of two threads a core, none on the main
//                                      thread, keeping each, then converts a large image
//                                      as drawing does: "opened N failed M converted", M for
//                                      those that failed for lack of memory, or "no-memory"
//                                      for the image
//   sourcekeeper paste WxH             makes a picture of an image as Paste does, and once the
//                                      cache file has taken its pixels decodes it again: "file"
//                                      when it gives the same image, "null" when none was made
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>

#include "files/NativeFile.h"
#include "pictures/Engine.h"
#include "pictures/MemoryBudget.h"
#include "pictures/Picture.h"
#include "pictures/PictureFile.h"
#include "pictures/PictureSource.h"
#include "pictures/RoundUp.h"
#include "pictures/WorkerThread.h"

namespace {

// Straight to the descriptor, unbuffered: the test reads each line the moment it is written.
void say(const QByteArray &line)
{
    files::writeAll(STDOUT_FILENO, line + '\n');
}

void waitForEndOfInput()
{
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
}

// "4096,65536x3" as 4096, 65536, 65536, 65536.
std::vector<qsizetype> sizesFrom(const QByteArray &text)
{
    std::vector<qsizetype> sizes;
    for (const QByteArray &item : text.split(',')) {
        const QList<QByteArray> parts = item.split('x');
        const int count = parts.size() > 1 ? parts.at(1).toInt() : 1;
        for (int i = 0; i < count; ++i)
            sizes.push_back(parts.at(0).toLongLong());
    }
    return sizes;
}

const char *word(pictures::CacheFailure failure)
{
    using pictures::CacheFailure;
    switch (failure) {
    case CacheFailure::None:
        break;
    case CacheFailure::NoCacheFolder:
        return "no-cache-folder";
    case CacheFailure::NotAFolder:
        return "not-a-folder";
    case CacheFailure::SymbolicLink:
        return "symbolic-link";
    case CacheFailure::OtherUsers:
        return "other-users";
    case CacheFailure::NotWritable:
        return "not-writable";
    case CacheFailure::Full:
        return "full";
    case CacheFailure::WriteFailed:
        return "write-failed";
    case CacheFailure::InMemory:
        return "in-memory";
    }
    return "none";
}

int keep(pictures::Engine &engine, const QByteArray &sizes, bool wait)
{
    std::vector<std::shared_ptr<const pictures::PictureSource>> kept;
    QByteArrayList places;
    for (const qsizetype size : sizesFrom(sizes)) {
        QByteArray bytes(size, char(kept.size() + 1));
        pictures::CacheFailure failure = pictures::CacheFailure::None;
        kept.push_back(pictures::PictureSource::keep(engine.sources(), std::move(bytes), &failure));
        places.append(!kept.back() ? word(failure) : kept.back()->inMemory() ? "memory" : "file");
    }
    say(places.join(' '));
    if (wait)
        waitForEndOfInput();
    return 0;
}

// The cache file's status, through the descriptor that leads into the cache folder; zeros when
// there is none yet.
struct stat cacheFileStatus()
{
    struct stat status {};
    const QByteArray folder = QFile::encodeName(pictures::privateCacheFolder()) + '/';
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return status;
    while (const dirent *entry = readdir(fds)) {
        const QByteArray link = QByteArray("/proc/self/fd/") + entry->d_name;
        char target[4096];
        const ssize_t length = readlink(link.constData(), target, sizeof target);
        if (length > 0 && QByteArrayView(target, length).startsWith(folder))
            stat(link.constData(), &status);
    }
    closedir(fds);
    return status;
}

QByteArray sizes(const struct stat &status)
{
    return QByteArray::number(qint64(status.st_size)) + ' ' +
        QByteArray::number(qint64(status.st_blocks) * 512);
}

int churn(pictures::Engine &engine, const QByteArray &sizes, int alive)
{
    const qint64 page = sysconf(_SC_PAGESIZE);
    std::deque<std::shared_ptr<const pictures::PictureSource>> kept;
    qint64 live = 0;
    for (const qsizetype size : sizesFrom(sizes)) {
        if (int(kept.size()) == alive) {
            live -= pictures::roundUp(kept.front()->size(), page);
            kept.pop_front();
        }
        pictures::CacheFailure failure = pictures::CacheFailure::None;
        auto source =
            pictures::PictureSource::keep(
                engine.sources(), QByteArray(size, char(kept.size() + 1)), &failure);
        if (!source) {
            say(word(failure));
            return 0;
        }
        live += pictures::roundUp(size, page);
        say(QByteArray(source->inMemory() ? "memory " : "file ") + QByteArray::number(live) + ' ' +
            ::sizes(cacheFileStatus()));
        kept.push_back(std::move(source));
    }
    kept.clear();
    say("released " + ::sizes(cacheFileStatus()));
    return 0;
}

int decode(pictures::Engine &engine, const char *path)
{
    const pictures::OpenedPicture opened =
        pictures::openPicture(engine, QFile::decodeName(path), [](QSize) { return QRect(); });
    if (opened.picture.isNull()) {
        say("not-opened");
        return 1;
    }
    engine.dropDecodedPixels();
    const bool strips = opened.picture.forEachStrip([](int, const QImage &) { return true; });
    const QImage whole = opened.picture.toImage();
    say(strips && !whole.isNull() ? "decoded" : !strips && whole.isNull() ? "failed" : "mixed");
    return 0;
}

int openMany(pictures::Engine &engine, int threads, const std::vector<QString> &paths)
{
    std::atomic<size_t> next {0};
    std::atomic<int> opened {0};
    std::mutex lock;
    std::vector<pictures::Picture> kept;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < paths.size(); i = next++) {
                pictures::OpenedPicture result = pictures::openPicture(engine, paths[i], [](QSize size) {
                    return QRect(0, 0, 1024, 768).intersected(QRect(QPoint(0, 0), size));
                });
                if (result.picture.isNull())
                    continue;
                ++opened;
                const std::lock_guard guard(lock);
                kept.push_back(std::move(result.picture));
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    say("opened " + QByteArray::number(opened.load()));
    return 0;
}

int checkers(pictures::Engine &engine, const std::vector<QString> &paths)
{
    pictures::WorkerPool *pool = &engine.checkers();
    std::mutex lock;
    std::condition_variable done;
    size_t ended = 0;
    int opened = 0;
    int noMemory = 0; // failed as the program says "not enough memory"
    std::vector<pictures::Picture> kept;
    for (const QString &path : paths) {
        const bool started = pool->startElsewhere([&, path] {
            pictures::OpenedPicture result = pictures::openPicture(engine, path, [](QSize size) {
                return QRect(0, 0, 1024, 768).intersected(QRect(QPoint(0, 0), size));
            });
            const std::lock_guard guard(lock);
            if (!result.picture.isNull()) {
                ++opened;
                kept.push_back(std::move(result.picture));
            } else if (result.error == pictures::LoadError::OutOfMemory ||
                (result.error == pictures::LoadError::NotKept &&
                    result.cacheFailure == pictures::CacheFailure::InMemory)) {
                ++noMemory;
            }
            ++ended;
            done.notify_one();
        });
        if (!started) {
            // The opening queue's answer to a file no thread could check.
            const std::lock_guard guard(lock);
            ++noMemory;
            ++ended;
        }
    }
    std::unique_lock locked(lock);
    done.wait(locked, [&] { return ended == paths.size(); });
    // With them all kept, what drawing a window does: Qt converts a large picture on threads of
    // its own pool, and waits for them.
    QImage drawn(4000, 3000, QImage::Format_RGB32);
    drawn.fill(Qt::gray);
    const bool converted = !drawn.convertToFormat(QImage::Format_RGB888).isNull();
    say("opened " + QByteArray::number(opened) + " failed " + QByteArray::number(noMemory) +
        (converted ? " converted" : " no-memory"));
    return 0;
}

int paste(pictures::Engine &engine, const QByteArray &size)
{
    const QList<QByteArray> sides = size.split('x');
    QImage image(sides.value(0).toInt(), sides.value(1).toInt(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x, y, x ^ y));
    }
    const pictures::Picture pasted = pictures::pictureFromImage(engine, image);
    if (pasted.isNull()) {
        say("null");
        return 0;
    }
    // The pixels go to the file behind: waited for here, for as long as the test lets it.
    while (cacheFileStatus().st_size < image.sizeInBytes())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    engine.dropDecodedPixels();
    say(pasted.toImage() == image ? "file" : "differs");
    return 0;
}

int hold(const char *path)
{
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        say("failed");
        return 1;
    }
    say("held");
    waitForEndOfInput();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // As the program does at its start, while this is the only thread.
    pictures::usePictureMemoryBudget();
    pictures::Engine engine;
    const QByteArray mode = argc > 1 ? argv[1] : "";
    if (mode == "available" && argc == 2) {
        say(QByteArray::number(pictures::memoryAvailableToProcess()));
        return 0;
    }
    if (mode == "budgets" && argc == 2) {
        const pictures::PictureBudgets budgets = pictures::pictureBudgets();
        say(QByteArray::number(pictures::memoryAvailableToProcess()) + ' ' +
            QByteArray::number(budgets.pixels) + ',' + QByteArray::number(budgets.sources) + ',' +
            QByteArray::number(budgets.working));
        return 0;
    }
    if (mode == "keep" && argc == 4)
        return keep(engine, argv[2], QByteArray(argv[3]) == "wait");
    if (mode == "hold" && argc == 3)
        return hold(argv[2]);
    if (mode == "churn" && argc == 4)
        return churn(engine, argv[2], QByteArray(argv[3]).toInt());
    if (mode == "decode" && argc == 3)
        return decode(engine, argv[2]);
    if (mode == "open" && argc >= 4) {
        std::vector<QString> paths;
        for (int i = 3; i < argc; ++i)
            paths.push_back(QFile::decodeName(argv[i]));
        return openMany(engine, QByteArray(argv[2]).toInt(), paths);
    }
    if (mode == "checkers" && argc >= 3) {
        std::vector<QString> paths;
        for (int i = 2; i < argc; ++i)
            paths.push_back(QFile::decodeName(argv[i]));
        return checkers(engine, paths);
    }
    if (mode == "paste" && argc == 3)
        return paste(engine, argv[2]);
    fprintf(stderr,
        "usage: sourcekeeper available | budgets | keep SIZES exit|wait | hold PATH |\n"
        "       churn SIZES ALIVE | decode PATH | open THREADS PATH... | checkers PATH... |\n"
        "       paste WxH\n");
    return 2;
}
