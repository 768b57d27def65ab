// Benchmark: a long session in one process. 10 000 small pictures of all four kinds opened and
// closed one after the other, then 1 000 windows open at once and Close All: whether memory comes
// back and whether opening slows down as the session goes on.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMenuBar>
#include <QTemporaryDir>

#include "pictures/Engine.h"
#include "bench/Figures.h"
#include "app/Application.h"
#include "app/MDIForm1.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Windows.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"

namespace {

constexpr int OpensGroup = 500;
constexpr int AtOnceGroup = 100;

struct Memory
{
    double resident = 0; // VmRSS, MiB
    double heap = 0; // malloc's bytes in use, MiB
    int threads = 0;
    int files = 0; // open file descriptors

    static Memory now()
    {
        Memory memory;
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0)
                memory.resident = std::stod(line.substr(6)) / 1024.0;
            else if (line.rfind("Threads:", 0) == 0)
                memory.threads = std::stoi(line.substr(8));
        }
        memory.files = int(QDir(QStringLiteral("/proc/self/fd"))
                               .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                               .size());
        const struct mallinfo2 info = mallinfo2();
        memory.heap = double(info.uordblks + info.hblkhd) / 1048576.0;
        return memory;
    }

    void raise(const Memory &other)
    {
        resident = std::max(resident, other.resident);
        heap = std::max(heap, other.heap);
        threads = std::max(threads, other.threads);
        files = std::max(files, other.files);
    }
};

// The median of the first and of the last group of times.
std::pair<double, double> firstAndLast(const std::vector<double> &ms, int group)
{
    return {bench::median({ms.begin(), ms.begin() + group}),
        bench::median({ms.end() - group, ms.end()})};
}

// Closed windows are deleted as the event loop would delete them; processEvents() alone leaves
// deferred deletions waiting.
void settle()
{
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Triggers an item of the active picture window's menus, as a click on it would.
bool trigger(MDIForm1 &main, const char *name)
{
    auto *form = qobject_cast<Form1 *>(main.ActiveForm());
    QAction *action =
        form ? fixtures::pictureMenuItem(form, name) : nullptr;
    if (!action)
        return false;
    action->trigger();
    return true;
}

// Opens the picture and lets the event loop draw it; the time in milliseconds, or -1.
double open(MDIForm1 &main, const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    if (Module1::OpenPictureFile(main, path) != 0)
        return -1;
    QApplication::processEvents();
    return bench::millisecondsSince(timer);
}

void print(const char *when, const Memory &memory)
{
    std::printf("  %-26s VmRSS %6.1f MiB  heap in use %6.1f MiB  %2d threads  %2d files open\n",
        when, memory.resident, memory.heap, memory.threads, memory.files);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    setUpApplication(); // as the program does
    // Shorter sessions, for a profiler: bench_soak [opens [windows]].
    const QStringList arguments = QCoreApplication::arguments();
    const int Opens = std::max(2 * OpensGroup, arguments.value(1, QStringLiteral("10000")).toInt());
    const int AtOnce =
        std::max(2 * AtOnceGroup, arguments.value(2, QStringLiteral("1000")).toInt());
    QTemporaryDir dir;
    QStringList pictures;
    const QList<QSize> sizes {{32, 32}, {100, 75}, {240, 180}};
    for (const char *format : {"bmp", "ico", "gif", "jpeg"}) {
        for (const QSize size : sizes) {
            const QString name =
                QStringLiteral("%1x%2.%3").arg(size.width()).arg(size.height()).arg(format);
            pictures.append(fixtures::writePicture(dir.filePath(name), size, format));
        }
    }

    pictures::Engine engine;
    MDIForm1 main(engine);
    main.show();
    settle();
    // Each picture once first, so that what is made once (a decoder, a cache's first entries)
    // is not counted as growth.
    for (const QString &picture : pictures) {
        if (open(main, picture) < 0) {
            std::fprintf(stderr, "%s did not open\n", qPrintable(picture));
            return 1;
        }
        trigger(main, "mFileClose");
        settle();
    }

    std::printf("platform %s; %lld pictures: BMP, ICO, GIF and JPEG of 32x32, 100x75 and "
                "240x180\n",
        qPrintable(QGuiApplication::platformName()), qlonglong(pictures.size()));

    // One after the other: open, drawn, closed with File > Close, deleted.
    const Memory start = Memory::now();
    Memory peak = start;
    std::vector<double> ms;
    ms.reserve(Opens);
    for (int i = 0; i < Opens; ++i) {
        const double took = open(main, pictures.at(i % pictures.size()));
        if (took < 0 || !trigger(main, "mFileClose")) {
            std::fprintf(stderr, "picture %d did not open\n", i + 1);
            return 1;
        }
        ms.push_back(took);
        peak.raise(Memory::now());
        settle();
    }
    const Memory afterOpens = Memory::now();
    const auto [opensFirst, opensLast] = firstAndLast(ms, OpensGroup);
    std::printf("\n%d pictures opened and closed one after the other\n", Opens);
    std::printf("  per open: %.3f ms for the first %d, %.3f ms for the last %d (%.2f x)\n",
        opensFirst, OpensGroup, opensLast, OpensGroup, opensLast / opensFirst);
    print("start", start);
    print("peak", peak);
    print("end", afterOpens);

    // All at once, then Close All.
    ms.clear();
    peak = afterOpens;
    for (int i = 0; i < AtOnce; ++i) {
        const double took = open(main, pictures.at(i % pictures.size()));
        if (took < 0) {
            std::fprintf(stderr, "window %d did not open\n", i + 1);
            return 1;
        }
        ms.push_back(took);
        peak.raise(Memory::now());
    }
    const Memory allOpen = Memory::now();
    QElapsedTimer timer;
    timer.start();
    trigger(main, "mFileCloseAll");
    const double closeAll = bench::millisecondsSince(timer);
    settle();
    const double deleted = bench::millisecondsSince(timer);
    QApplication::processEvents(); // the event loop goes on, and hears that the windows have gone
    if (!main.workspace()->subWindowList().isEmpty()) {
        std::fprintf(stderr, "Close All left windows open\n");
        return 1;
    }
    const Memory closed = Memory::now();
    malloc_trim(0);
    const Memory trimmed = Memory::now();

    const auto [atOnceFirst, atOnceLast] = firstAndLast(ms, AtOnceGroup);
    std::printf("\n%d windows open at once, then Close All\n", AtOnce);
    std::printf("  per open: %.3f ms for the first %d, %.3f ms for the last %d (%.2f x)\n",
        atOnceFirst, AtOnceGroup, atOnceLast, AtOnceGroup, atOnceLast / atOnceFirst);
    std::printf(
        "  Close All: %.1f ms, %.1f ms until the windows were deleted\n", closeAll, deleted);
    print("start (end of the above)", afterOpens);
    print("all open", allOpen);
    print("peak", peak);
    print("after Close All", closed);
    print("after malloc_trim(0)", trimmed);
    std::printf("\nsince the very start: VmRSS %+.1f MiB, heap in use %+.1f MiB after Close All; "
                "%+.1f and %+.1f MiB after malloc_trim(0)\n",
        closed.resident - start.resident, closed.heap - start.heap,
        trimmed.resident - start.resident, trimmed.heap - start.heap);
    return 0;
}
