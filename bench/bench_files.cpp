// Benchmark: listing a folder of 20 000 pictures, as the file list of Multiple File Select does.
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "bench/Figures.h"
#include "files/NativeFile.h"
#include "files/NativePath.h"

namespace {

constexpr int Files = 20000;
constexpr int Rounds = 5;

// Times `list` Rounds times and returns the milliseconds of each run in the order they ran. `list`
// must return how many names it found; a wrong count is only reported on stderr, after the clock
// was read, so that round's time still counts.
template<typename List>
std::vector<double> timesOf(List list)
{
    std::vector<double> times;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const qsizetype count = list();
        times.push_back(bench::millisecondsSince(timer));
        if (count != Files)
            std::fprintf(stderr, "listed %lld files, not %d\n", qlonglong(count), Files);
    }
    return times;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QByteArray folder = files::pathToNative(dir.path());
    for (int i = 0; i < Files; ++i) {
        const QByteArray path = folder + "/picture " + QByteArray::number(i) + ".jpg";
        // O_EXCL turns a name that is already there into an error, so each pass adds exactly one
        // new file.
        const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return 1;
        close(fd);
    }
    // Entries that must not be listed: a listing that let them through would return 20100 names
    // and trip the count check in timesOf().
    for (int i = 0; i < 100; ++i)
        QDir(dir.path()).mkdir(QStringLiteral("folder %1").arg(i));

    // A listing that fails counts as 0 names, which timesOf() reports.
    const std::vector<double> own =
        timesOf([&dir] { return files::listFiles(dir.path()).value_or(QStringList()).size(); });
    // Qt's listing of the same folder, with the same filter and order, for comparison.
    const std::vector<double> qt = timesOf([&dir] {
        return QDir(dir.path()).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase).size();
    });
    std::printf("%d files, %d subfolders, median of %d rounds\n", Files, 100, Rounds);
    std::printf("  files::listFiles      %8.1f ms (fastest %.1f ms)\n", bench::median(own),
        bench::minimum(own));
    std::printf("  QDir::entryList          %8.1f ms (fastest %.1f ms)\n", bench::median(qt),
        bench::minimum(qt));
    return 0;
}
