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
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QByteArray>
#include <QList>

#include "platform/MemoryBudget.h"
#include "platform/NativeFile.h"
#include "platform/PictureSource.h"

namespace {

// Straight to the descriptor, unbuffered: the test reads each line the moment it is written.
void say(const QByteArray &line)
{
    platform::writeAll(STDOUT_FILENO, line + '\n');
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

const char *word(platform::CacheFailure failure)
{
    using platform::CacheFailure;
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
    }
    return "none";
}

int keep(const QByteArray &sizes, bool wait)
{
    std::vector<std::shared_ptr<const platform::PictureSource>> kept;
    QByteArrayList places;
    for (const qsizetype size : sizesFrom(sizes)) {
        QByteArray bytes(size, char(kept.size() + 1));
        platform::CacheFailure failure = platform::CacheFailure::None;
        kept.push_back(platform::PictureSource::keep(std::move(bytes), &failure));
        places.append(!kept.back() ? word(failure) : kept.back()->inMemory() ? "memory" : "file");
    }
    say(places.join(' '));
    if (wait)
        waitForEndOfInput();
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
    const QByteArray mode = argc > 1 ? argv[1] : "";
    if (mode == "available" && argc == 2) {
        say(QByteArray::number(platform::memoryAvailableToProcess()));
        return 0;
    }
    if (mode == "budgets" && argc == 2) {
        const platform::PictureBudgets budgets = platform::pictureBudgets();
        say(QByteArray::number(platform::memoryAvailableToProcess()) + ' ' +
            QByteArray::number(budgets.pixels) + ',' + QByteArray::number(budgets.sources) + ',' +
            QByteArray::number(budgets.working));
        return 0;
    }
    if (mode == "keep" && argc == 4)
        return keep(argv[2], QByteArray(argv[3]) == "wait");
    if (mode == "hold" && argc == 3)
        return hold(argv[2]);
    fprintf(stderr, "usage: sourcekeeper available | budgets | keep SIZES exit|wait | hold PATH\n");
    return 2;
}
