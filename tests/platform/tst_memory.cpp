// The memory pictures may take and the picture sources kept within it: the limits read from
// control groups and resource limits, the budgets' variable, sources in memory or in the cache
// file, and that file gone however the program ends.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "pictures/MemoryBudget.h"
#include "pictures/PictureSource.h"
#include "tests/support/FileSystems.h"
#include "tests/support/Fixtures.h"

using pictures::PictureBudgets;
using pictures::PictureSource;

namespace {

// Each single wait for a child process or a thread gets this long, so that a hang fails the test
// instead of blocking the run.
constexpr int TimeoutMs = 20000;
constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 GiB = qint64(1) << 30;
// What cgroup v1 writes for no limit.
constexpr qint64 V1Unlimited = 9223372036854771712;

using Sources = std::vector<std::shared_ptr<const PictureSource>>;

// Bytes that differ from page to page and from seed to seed, so that a range read from the
// wrong offset or another source's range shows.
QByteArray patterned(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The generator gives the same bytes for the same seed, so a failure can be repeated, and
    // sources with different seeds can be told apart.
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.generate());
    return bytes;
}

// lstat does not follow links, so a symlink counts as existing by itself, even when its target is
// gone. leftOversRemoved() needs this to see whether the link or its target was removed.
bool exists(const QByteArray &path)
{
    struct stat status;
    return lstat(path.constData(), &status) == 0;
}

// Makes the file or empties an existing one. The QFile closes as it leaves the function, so the
// content is flushed before the caller goes on.
bool writeFile(const QByteArray &path, const QByteArray &content)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// expected, or less where what this process's own address-space and data limits leave is less.
qint64 withinOwnLimits(qint64 expected)
{
    if (const qint64 left = pictures::mappingLimitsLeave(); left >= 0)
        expected = std::min(expected, left);
    return expected;
}

// Sets the resource limit in the child a QProcess starts.
std::function<void()> limited(int resource, qint64 limit)
{
    return [resource, limit] {
        rlimit current {};
        getrlimit(resource, &current);
        current.rlim_cur = rlim_t(limit);
        setrlimit(resource, &current);
    };
}

// The cache file this process holds open, found by the folder its name was made in, or -1.
int cacheFileDescriptor()
{
    const QByteArray folder = QFile::encodeName(pictures::privateCacheFolder()) + '/';
    for (const QByteArray &name : fixtures::entriesOf("/proc/self/fd")) {
        char target[4096];
        const ssize_t length =
            readlink(("/proc/self/fd/" + name).constData(), target, sizeof target);
        if (length > 0 && QByteArrayView(target, length).startsWith(folder))
            return name.toInt();
    }
    return -1;
}

// Counts the blocks really allocated, in units of 512 bytes whatever the file system's block size.
// A hole in the file lowers this figure while the file's size stays the same. -1 when fstat fails.
qint64 allocatedBytes(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 ? qint64(status.st_blocks) * 512 : -1;
}

// One run of the keeper (sourcekeeper.cpp).
class Keeper
{
public:
    // Environment, channels and modifier take effect at start(), so they are set before it.
    // inChild runs in the child between fork and exec, where it should make plain system calls
    // only: no allocation and no locks.
    Keeper(const QStringList &arguments, const QProcessEnvironment &environment,
        const std::function<void()> &inChild = {})
    {
        m_process.setProcessEnvironment(environment);
        // What the keeper writes to standard error shows in the test's own output, and its
        // standard output is left for line() to read.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (inChild)
            m_process.setChildProcessModifier(inChild);
        m_process.start(QStringLiteral(SOURCE_KEEPER), arguments);
        m_started = m_process.waitForStarted(TimeoutMs);
    }
    // A check that fails returns from the test at once, maybe with the keeper still waiting for
    // input. Killing it and waiting here keeps it from outliving the test.
    ~Keeper()
    {
        if (m_process.state() != QProcess::NotRunning) {
            kill();
            m_process.waitForFinished(TimeoutMs);
        }
    }
    Keeper(const Keeper &) = delete;
    Keeper &operator=(const Keeper &) = delete;

    bool started() const { return m_started; }

    // The first line the keeper says, without its end; empty when it says none.
    QByteArray line()
    {
        // Output may arrive in pieces, so it is gathered until a newline is there. If the keeper
        // ends or the time runs out first, indexOf gives -1 and left(-1) is empty, so a partial
        // line is never returned.
        while (!m_said.contains('\n')) {
            if (!m_process.waitForReadyRead(TimeoutMs))
                break;
            m_said += m_process.readAllStandardOutput();
        }
        return m_said.left(m_said.indexOf('\n'));
    }

    // Every line the keeper says until it ends, without their ends.
    QByteArrayList lines()
    {
        m_process.waitForFinished(TimeoutMs);
        m_said += m_process.readAllStandardOutput();
        QByteArrayList all = m_said.split('\n');
        if (all.last().isEmpty())
            all.removeLast();
        return all;
    }

    // SIGKILL: nothing of the keeper runs after it.
    void kill() { ::kill(pid_t(m_process.processId()), SIGKILL); }
    // Gives the keeper the end of its standard input. Tests that leave it waiting call this before
    // finish().
    void closeInput() { m_process.closeWriteChannel(); }

    // Waits for the end; true when the keeper ended by itself, with success.
    bool finish()
    {
        m_process.waitForFinished(TimeoutMs);
        // Death by a signal is not a normal exit, so finish() gives false after kill(). The tests
        // use that to check that the keeper was really killed.
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    // Kept between calls of line(), so a second call returns the same first line again.
    QByteArray m_said;
    bool m_started = false;
};

// A memory control group of cgroup v1 made below this process's own, removed when it goes.
class MemoryGroup
{
public:
    // Finds this process's own memory group, makes a child group in it and sets the limit. Any
    // step that fails leaves ok() false, and the caller then skips its test.
    explicit MemoryGroup(qint64 limit)
    {
        QFile cgroups(QStringLiteral("/proc/self/cgroup"));
        if (!cgroups.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &line : cgroups.readAll().split('\n')) {
            // A line such as "4:memory:/jobs/job7" has a number, a list of controllers and a path.
            // The line of cgroup v2, "0::/", has an empty list, so a system with v2 alone leaves
            // m_folder empty.
            const QList<QByteArray> fields = line.split(':');
            if (fields.size() == 3 && fields.at(1).split(',').contains("memory"))
                m_folder = "/sys/fs/cgroup/memory" + fields.at(2) + "/pelorin-test-" +
                    QByteArray::number(getpid());
        }
        // The process id in the name keeps test programs that run at the same time out of each
        // other's groups.
        m_made = !m_folder.isEmpty() && mkdir(m_folder.constData(), 0755) == 0;
        // The limit is set while the group is still empty, so it holds from the first moment a
        // process is inside.
        m_limited =
            m_made && writeFile(m_folder + "/memory.limit_in_bytes", QByteArray::number(limit));
        // Worked out here in the parent, so that enter() has nothing to allocate in the child.
        m_procs = m_folder + "/cgroup.procs";
    }
    // A group can be removed only when no process is in it, so this object has to outlive the
    // keeper that entered it. Tries again up to 100 times, 10 ms apart, about a second in all, and
    // stops at once on an error other than EBUSY.
    ~MemoryGroup()
    {
        // A process that has just ended may keep the group busy for a moment.
        for (int tries = 0;
             m_made && rmdir(m_folder.constData()) != 0 && errno == EBUSY && tries < 100; ++tries)
            QThread::msleep(10);
    }
    // A copy would try to remove the same folder a second time.
    MemoryGroup(const MemoryGroup &) = delete;
    MemoryGroup &operator=(const MemoryGroup &) = delete;

    bool ok() const { return m_limited; }

    // Moves the calling process into the group: for a child, before it starts its program.
    void enter() const
    {
        // Uses bare system calls, as it runs between fork and exec. If the open fails the child
        // stays outside the group, and the test sees that in the figure the keeper reports.
        const int fd = open(m_procs.constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = write(fd, "0", 1); // 0: the writer
            close(fd);
        }
    }

private:
    QByteArray m_folder;
    QByteArray m_procs;
    // Kept apart from m_limited: a group that was made but could not be given its limit must still
    // be removed.
    bool m_made = false;
    bool m_limited = false;
};

enum class Entry {
    NeverLocked,
    HolderKilled,
    HeldByProcess,
    HeldHere,
    Symlink,
    Folder,
    OtherUsers
};

// What stands where the cache folder goes, made by the user, not by Pelorin.
enum class Place { LinkToUsersFolder, OpenFolder, File, OtherUsersFolder };

// count pictures of a kind, side x side, in folder: their paths.
QStringList writeLargePictures(const QString &folder, const QByteArray &kind, int count, int side)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/%1-%2.%3")
                                          .arg(QLatin1String(kind))
                                          .arg(i)
                                          .arg(kind == "gif" ? "gif" : "bmp");
        bool written = true;
        if (kind == "gif")
            fixtures::writeFile(path, fixtures::largeGif(side, 100 + i));
        else if (kind == "rle")
            fixtures::writeFile(path, fixtures::largeRunLengthBitmap(side, i));
        else
            written = fixtures::writePlainBitmap(path, side);
        if (!written || !QFile::exists(path))
            return {};
        paths.append(path);
    }
    return paths;
}

// The name the cache file has for an instant where it cannot be made without one.
constexpr char LeftOverName[] = "pelorin-source-4242-x1Y2z3a4B5c6";

} // namespace

Q_DECLARE_METATYPE(Entry)
Q_DECLARE_METATYPE(Place)

class tst_Memory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void groupLimits_data();
    void groupLimits();
    void processLimits_data();
    void processLimits();
    void budgetsVariable_data();
    void budgetsVariable();

    void keptInMemoryOrFile_data();
    void keptInMemoryOrFile();
    void budgetGivenBack();
    void spaceGivenBack();
    void manyThreads();
    void spillRefused_data();
    void spillRefused();
    void goneWhenProgramEnds_data();
    void goneWhenProgramEnds();
    void leftOversRemoved_data();
    void leftOversRemoved();
    void placeNotMadeHere_data();
    void placeNotMadeHere();
    void rangesTakenAgain_data();
    void rangesTakenAgain();
    void failedReadFailsDecode_data();
    void failedReadFailsDecode();
    void pasteSpillsBehind();
    void manyLargePicturesInGroup_data();
    void manyLargePicturesInGroup();
    void cacheFolderInMemory();
    void openingUnderMappingLimit_data();
    void openingUnderMappingLimit();

private:
    QByteArray path(const QByteArray &name) const
    {
        return QFile::encodeName(m_dir.path()) + '/' + name;
    }
    QByteArray cacheFolder() const { return QFile::encodeName(pictures::privateCacheFolder()); }
    // The keeper's environment: its cache in folder, the budgets it works out or is given.
    QProcessEnvironment keeperEnvironment(
        const QByteArray &cacheHome, const QByteArray &budgets = QByteArray()) const;
    // The same with the file shim loaded into the keeper, told what to do (FileShim.cpp).
    QProcessEnvironment shimmedEnvironment(
        const QByteArray &cacheHome, const QByteArray &budgets, const QByteArray &shim) const;

    QTemporaryDir m_dir;
};

void tst_Memory::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Each test's store of sources makes its cache file there.
    qputenv("XDG_CACHE_HOME", path("cache"));
}

QProcessEnvironment tst_Memory::keeperEnvironment(
    const QByteArray &cacheHome, const QByteArray &budgets) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QFile::decodeName(cacheHome));
    // A value inherited from the shell that runs the tests would otherwise replace the budgets the
    // keeper is to work out.
    environment.remove(QStringLiteral("PELORIN_PICTURE_BUDGETS"));
    // A null array leaves the variable unset, while an empty one sets it to nothing.
    // budgetsVariable() has a row for each of the two.
    if (!budgets.isNull())
        environment.insert(QStringLiteral("PELORIN_PICTURE_BUDGETS"), QString::fromLatin1(budgets));
    return environment;
}

QProcessEnvironment tst_Memory::shimmedEnvironment(
    const QByteArray &cacheHome, const QByteArray &budgets, const QByteArray &shim) const
{
    QProcessEnvironment environment = keeperEnvironment(cacheHome, budgets);
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FILE_SHIM));
    environment.insert(QStringLiteral("FILESHIM"), QString::fromLatin1(shim));
    // On the sanitizer build the shim is loaded before the sanitizer's runtime, which is fine
    // for the few calls it stands in for.
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
        sanitizer + (sanitizer.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
    return environment;
}

// The files of a control-group tree, "path=content" below the root, or "path/" for a folder
// where a file is looked for.
void tst_Memory::groupLimits_data()
{
    QTest::addColumn<QByteArray>("cgroups"); // the text of /proc/self/cgroup
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<qint64>("physical");
    QTest::addColumn<qint64>("expected");

    // Larger than every real limit below, so that the limit decides the result. Rows that test the
    // opposite give a smaller figure of their own.
    const qint64 physical = 64 * GiB;
    const QByteArray v2 = "0::/user.slice/app.scope\n";
    // The memory line stands among other controllers, so the right path, /jobs/job7, has to be
    // picked by controller and not by position.
    const QByteArray v1 = "9:name=systemd:/\n4:memory:/jobs/job7\n3:cpuset:/\n0::/\n";
    // The limit is the second line of the statistics, so it must be looked for by its key.
    const QByteArray v1Stat = "cache 0\nhierarchical_memory_limit ";
    // The value is 2^63 - 4096, a valid number far above any physical memory, so the smaller of
    // the two is still the physical figure.
    const QByteArray unlimitedStat = v1Stat + QByteArray::number(V1Unlimited) + '\n';

    QTest::newRow("no control groups") << QByteArray() << QByteArrayList() << physical << physical;
    QTest::newRow("v2, no limit") << v2
                                  << QByteArrayList {"user.slice/app.scope/memory.max=max\n",
                                         "user.slice/memory.max=max\n"}
                                  << physical << physical;
    QTest::newRow("v2, limit on the group")
        << v2
        << QByteArrayList {"user.slice/app.scope/memory.max=2147483648\n",
               "user.slice/memory.max=max\n"}
        << physical << 2 * GiB;
    // The group itself allows 4 GiB and its parent 1 GiB. The lowest limit on the way up counts,
    // so 1 GiB is expected.
    QTest::newRow("v2, lower limit on an ancestor")
        << v2
        << QByteArrayList {"user.slice/app.scope/memory.max=4294967296\n",
               "user.slice/memory.max=1073741824\n"}
        << physical << GiB;
    QTest::newRow("v2, limit on an ancestor only")
        << v2
        << QByteArrayList {"user.slice/app.scope/memory.max=max\n",
               "user.slice/memory.max=1073741824\n"}
        << physical << GiB;
    // The closing slash makes memory.max a folder, which cannot be read as a file, and "lots" is
    // no number. Neither may be taken as a limit of zero, so the physical memory remains.
    QTest::newRow("v2, unreadable")
        << v2 << QByteArrayList {"user.slice/app.scope/memory.max/", "user.slice/memory.max=lots\n"}
        << physical << physical;
    // The limit of 4 GiB is above the 3 GiB there are, so it has no effect. The parent's file is
    // absent, which must do no harm either.
    QTest::newRow("v2, physical smaller")
        << v2 << QByteArrayList {"user.slice/app.scope/memory.max=4294967296\n"} << 3 * GiB
        << 3 * GiB;

    QTest::newRow("v1, no limit")
        << v1
        << QByteArrayList {"memory/jobs/job7/memory.limit_in_bytes=" +
                   QByteArray::number(V1Unlimited) + '\n',
               "memory/jobs/job7/memory.stat=" + unlimitedStat,
               "memory/jobs/memory.limit_in_bytes=" + QByteArray::number(V1Unlimited) + '\n',
               "memory/memory.limit_in_bytes=" + QByteArray::number(V1Unlimited) + '\n'}
        << physical << physical;
    QTest::newRow("v1, limit on the group")
        << v1
        << QByteArrayList {"memory/jobs/job7/memory.limit_in_bytes=3221225472\n",
               "memory/jobs/job7/memory.stat=" + v1Stat + "3221225472\n",
               "memory/jobs/memory.limit_in_bytes=" + QByteArray::number(V1Unlimited) + '\n'}
        << physical << 3 * GiB;
    QTest::newRow("v1, lower limit on an ancestor")
        << v1
        << QByteArrayList {"memory/jobs/job7/memory.limit_in_bytes=3221225472\n",
               "memory/jobs/memory.limit_in_bytes=1073741824\n"}
        << physical << GiB;
    // The group's own file shows no limit and there is no file for an ancestor, so the 536870912
    // bytes, 512 MiB, can come from the statistics alone. The line after it checks that the number
    // is read no further than its own end.
    QTest::newRow("v1, hierarchical limit only")
        << v1
        << QByteArrayList {"memory/jobs/job7/memory.limit_in_bytes=" +
                   QByteArray::number(V1Unlimited) + '\n',
               "memory/jobs/job7/memory.stat=" + v1Stat + "536870912\ntotal_cache 0\n"}
        << physical << 512 * MiB;
    // The controllers share one line here, yet the files are still looked for below "memory".
    QTest::newRow("v1, memory among other controllers")
        << QByteArray("5:cpu,memory,cpuacct:/jobs/job7\n")
        << QByteArrayList {"memory/jobs/job7/memory.limit_in_bytes=1073741824\n"} << physical
        << GiB;
    QTest::newRow("v1, unreadable")
        << v1
        << QByteArrayList {"memory/jobs/job7/memory.limit_in_bytes/",
               "memory/jobs/job7/memory.stat/", "memory/jobs/memory.limit_in_bytes=\n"}
        << physical << physical;
    QTest::newRow("v1, physical smaller")
        << v1 << QByteArrayList {"memory/jobs/job7/memory.limit_in_bytes=3221225472\n"} << GiB
        << GiB;
    // Both hierarchies apply at once: 3 GiB from v1 and 2 GiB from v2 give 2 GiB.
    QTest::newRow("v1 and v2 both limited")
        << QByteArray("4:memory:/jobs/job7\n0::/app\n")
        << QByteArrayList {"memory/jobs/job7/memory.limit_in_bytes=3221225472\n",
               "app/memory.max=2147483648\n"}
        << physical << 2 * GiB;
}

void tst_Memory::groupLimits()
{
    QFETCH(QByteArray, cgroups);
    QFETCH(QByteArrayList, tree);
    QFETCH(qint64, physical);
    QFETCH(qint64, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray top = QFile::encodeName(root.path());
    for (const QByteArray &item : tree) {
        const qsizetype equals = item.indexOf('=');
        const QByteArray name = equals < 0 ? item.chopped(1) : item.left(equals);
        const QByteArray at = top + '/' + name;
        QVERIFY(QDir().mkpath(QFile::decodeName(at.left(at.lastIndexOf('/')))));
        if (equals < 0)
            QVERIFY(mkdir(at.constData(), 0755) == 0);
        else
            QVERIFY(writeFile(at, item.mid(equals + 1)));
    }
    QCOMPARE(pictures::memoryAvailableToProcess(physical, cgroups, top), withinOwnLimits(expected));
}

// The limits as a process really has them: a memory group of its own, its own resource limits.
void tst_Memory::processLimits_data()
{
    QTest::addColumn<int>("resource"); // -1 for the memory group
    QTest::addColumn<qint64>("limit");
    // What the limit's mappings hold apart from pictures, at the least, on one core as on many:
    // under the address-space limit the malloc arenas' reservations and a stack a thread; under
    // the data limit, which counts no reservation, the room kept for later mappings.
    QTest::addColumn<qint64>("heldApart");

    QTest::newRow("memory group") << -1 << 256 * MiB << qint64(0);
    QTest::newRow("data limit") << int(RLIMIT_DATA) << 2 * GiB << 128 * MiB;
    QTest::newRow("address-space limit") << int(RLIMIT_AS) << 3 * GiB << 512 * MiB;
}

void tst_Memory::processLimits()
{
    QFETCH(int, resource);
    QFETCH(qint64, limit);
    QFETCH(qint64, heldApart);

#if defined(__SANITIZE_ADDRESS__)
    if (resource >= 0)
        QSKIP("the address sanitizer's shadow memory is far above any such limit");
#endif
    std::unique_ptr<MemoryGroup> group;
    std::function<void()> inChild;
    if (resource < 0) {
        group = std::make_unique<MemoryGroup>(limit);
        if (!group->ok())
            QSKIP("no cgroup v1 memory controller to make a group in (root only)");
        inChild = [&group] { group->enter(); };
    } else {
        inChild = limited(resource, limit);
    }
    Keeper keeper({QStringLiteral("available")}, keeperEnvironment(path("cache")), inChild);
    QVERIFY(keeper.started());
    const QByteArray said = keeper.line();
    QVERIFY(keeper.finish());
    if (resource < 0) {
        QCOMPARE(said.toLongLong(), std::min(limit, pictures::memoryAvailableToProcess()));
        return;
    }
    // Less what the limit's mappings hold apart from pictures, and not all of it.
    QVERIFY2(said.toLongLong() < limit - heldApart, said.constData());
    QVERIFY2(said.toLongLong() > limit / 4, said.constData());
}

void tst_Memory::budgetsVariable_data()
{
    QTest::addColumn<QByteArray>("value"); // null: not set
    QTest::addColumn<QByteArray>("expected"); // empty: the shares of what is available

    QTest::newRow("not set") << QByteArray() << QByteArray();
    QTest::newRow("valid") << QByteArray("300000000,100000000,200000000")
                           << QByteArray("300000000,100000000,200000000");
    // Zero is a valid budget and is not taken as "not set".
    QTest::newRow("zeros") << QByteArray("0,0,0") << QByteArray("0,0,0");
    QTest::newRow("spaces around numbers") << QByteArray(" 1, 2 ,3") << QByteArray("1,2,3");
    QTest::newRow("empty") << QByteArray("") << QByteArray();
    QTest::newRow("two numbers") << QByteArray("1,2") << QByteArray();
    QTest::newRow("four numbers") << QByteArray("1,2,3,4") << QByteArray();
    QTest::newRow("a number missing") << QByteArray("1,,3") << QByteArray();
    // One bad number discards the whole value: the 1 and the 3 are not used, and the shares apply
    // to all three budgets.
    QTest::newRow("not a number") << QByteArray("1,2GB,3") << QByteArray();
    QTest::newRow("negative") << QByteArray("1,-2,3") << QByteArray();
}

void tst_Memory::budgetsVariable()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);

    Keeper keeper({QStringLiteral("budgets")}, keeperEnvironment(path("cache"), value));
    QVERIFY(keeper.started());
    const QList<QByteArray> said = keeper.line().split(' ');
    QVERIFY(keeper.finish());
    // The keeper's line is the memory available to it, a space, and the three budgets joined by
    // commas.
    QCOMPARE(said.size(), 2);
    const qint64 available = said.at(0).toLongLong();
    QVERIFY(available > 0);
    // The shares are a quarter, an eighth and a quarter, worked out from the keeper's own figure
    // so that both sides start from the same number. With 8 GiB available they are 2 GiB, 1 GiB
    // and 2 GiB.
    if (expected.isEmpty()) {
        expected = QByteArray::number(available / 4) + ',' + QByteArray::number(available / 8) +
            ',' + QByteArray::number(available / 4);
    }
    QCOMPARE(said.at(1), expected);
}

void tst_Memory::keptInMemoryOrFile_data()
{
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QByteArrayList>("places");

    // 400 and 600 make exactly 1000, so a budget may be filled to its last byte.
    QTest::newRow("within the budget")
        << qint64(1000) << QList<qint64> {400, 600} << QByteArrayList {"memory", "memory"};
    // The first 600 fit. The second would make 1200 and goes to the file without being counted, so
    // the last 400 still fill the budget to 1000.
    QTest::newRow("over the budget") << qint64(1000) << QList<qint64> {600, 600, 400}
                                     << QByteArrayList {"memory", "file", "memory"};
    QTest::newRow("larger than the budget")
        << qint64(1000) << QList<qint64> {1001, 1000} << QByteArrayList {"file", "memory"};
    // Nothing fits in a budget of 0 but a source of no bytes, which needs neither memory nor the
    // file.
    QTest::newRow("no budget, empty bytes")
        << qint64(0) << QList<qint64> {10, 0} << QByteArrayList {"file", "memory"};
    // 4095, 4096 and 4097 lie on both sides of a page of 4096 bytes, so ranges that end before, at
    // and after a page's end follow one another in the file.
    QTest::newRow("sizes across pages")
        << qint64(0) << QList<qint64> {1, 4095, 4096, 4097, 70001, 3 * MiB + 5}
        << QByteArrayList {"file", "file", "file", "file", "file", "file"};
}

// Each source reads back exactly its own bytes through its view, wherever it went; the views
// are moved as a vector grows.
void tst_Memory::keptInMemoryOrFile()
{
    QFETCH(qint64, budget);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QByteArrayList, places);

    const auto store = std::make_shared<pictures::SourceStore>(budget);
    Sources sources;
    QList<QByteArray> originals;
    QByteArrayList found;
    for (const qint64 size : sizes) {
        // No bytes at all as a null array, which QByteArray() is.
        originals.append(size ? patterned(size, quint32(originals.size() + 1)) : QByteArray());
        sources.push_back(PictureSource::keep(store, originals.back()));
        QVERIFY(sources.back());
        QCOMPARE(sources.back()->size(), size);
        found.append(sources.back()->inMemory() ? "memory" : "file");
    }
    QCOMPARE(found, places);

    std::vector<PictureSource::View> views;
    for (const auto &source : sources)
        views.push_back(source->view());
    for (size_t i = 0; i < views.size(); ++i)
        QVERIFY2(views[i].bytes() == originals.at(qsizetype(i)), qPrintable(QString::number(i)));

    // Those that go give back their ranges only: the others read the same.
    views.clear();
    for (size_t i = 0; i < sources.size(); i += 2)
        sources[i].reset();
    for (size_t i = 1; i < sources.size(); i += 2)
        QVERIFY2(sources[i]->view().bytes() == originals.at(qsizetype(i)),
            qPrintable(QString::number(i)));

    if (places.contains("file")) {
        struct stat status;
        QCOMPARE(stat(cacheFolder().constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        QCOMPARE(fixtures::entriesOf(cacheFolder()), QList<QByteArray>());
    }
}

void tst_Memory::budgetGivenBack()
{
    const auto store = std::make_shared<pictures::SourceStore>(1000);
    auto first = PictureSource::keep(store, patterned(1000, 1));
    QVERIFY(first && first->inMemory());
    auto second = PictureSource::keep(store, patterned(1, 2));
    QVERIFY(second && !second->inMemory());
    second.reset(); // one in the file gives no memory back
    QVERIFY(!PictureSource::keep(store, patterned(1, 3))->inMemory());
    first.reset();
    auto third = PictureSource::keep(store, patterned(1000, 4));
    QVERIFY(third && third->inMemory());
}

// A source that goes gives its disk space back, and the others keep their bytes.
void tst_Memory::spaceGivenBack()
{
    const auto store = std::make_shared<pictures::SourceStore>(0);
    const QByteArray firstBytes = patterned(8 * MiB, 1);
    const QByteArray secondBytes = patterned(8 * MiB + 100, 2);
    auto first = PictureSource::keep(store, firstBytes);
    auto second = PictureSource::keep(store, secondBytes);
    QVERIFY(first && second);
    const int fd = cacheFileDescriptor();
    QVERIFY(fd >= 0);
    const qint64 before = allocatedBytes(fd);
    QVERIFY2(before >= 16 * MiB, qPrintable(QString::number(before)));
    first.reset();
    const qint64 after = allocatedBytes(fd);
    QVERIFY2(before - after >= 8 * MiB, qPrintable(QStringLiteral("%1 %2").arg(before).arg(after)));
    QVERIFY(second->view().bytes() == secondBytes);
    second.reset();
    QVERIFY(allocatedBytes(fd) < 1 * MiB);
}

// Threads keep sources and read them back, all at once, in rounds that each fill the budget
// anew: each source in memory or in the file, never more in memory than the budget, each with
// its own bytes.
void tst_Memory::manyThreads()
{
    constexpr qint64 Budget = MiB;
    constexpr int Threads = 8;
    constexpr int PerThread = 48;
    constexpr int Rounds = 10;
    const auto store = std::make_shared<pictures::SourceStore>(Budget);

    std::vector<QByteArrayList> bytes(Threads);
    for (int t = 0; t < Threads; ++t) {
        for (int i = 0; i < PerThread; ++i) {
            const quint32 seed = quint32(t * PerThread + i + 1);
            bytes[t].append(patterned(1 + (seed * 7919) % (20 * 1024), seed));
        }
    }
    for (int round = 0; round < Rounds; ++round) {
        std::vector<Sources> kept(Threads);
        std::vector<int> wrong(Threads, 0);
        std::atomic<bool> go {false};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back(QThread::create([t, &store, &bytes, &kept, &wrong, &go] {
                while (!go.load())
                    QThread::yieldCurrentThread();
                for (const QByteArray &one : std::as_const(bytes[t])) {
                    auto source = PictureSource::keep(store, one);
                    if (!source || source->view().bytes() != one)
                        ++wrong[t];
                    kept[t].push_back(std::move(source));
                }
            }));
            threads.back()->start();
        }
        go = true;
        for (const auto &thread : threads)
            QVERIFY(thread->wait(TimeoutMs));

        qint64 inMemory = 0;
        int inFile = 0;
        for (int t = 0; t < Threads; ++t) {
            QCOMPARE(wrong[t], 0);
            for (int i = 0; i < PerThread; ++i) {
                const auto &source = kept[t][i];
                QVERIFY(source->view().bytes() == bytes[t].at(i));
                if (source->inMemory())
                    inMemory += source->size();
                else
                    ++inFile;
            }
        }
        QVERIFY2(inMemory <= Budget, qPrintable(QString::number(inMemory)));
        QVERIFY(inMemory > Budget / 2);
        QVERIFY(inFile > 0);
    }
}

void tst_Memory::spillRefused_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("places");

    // A source larger than the whole file system, then one that fits.
    QTest::newRow("full file system") << QByteArray("small") << QByteArray("full file");
    QTest::newRow("read-only file system")
        << QByteArray("read-only") << QByteArray("not-writable not-writable");
    QTest::newRow("cache folder is a file")
        << QByteArray("file") << QByteArray("not-a-folder not-a-folder");
}

// When the file cannot take a source, keep() says so and why, and nothing of it stays: no name
// in the folder, no space taken while the program still runs.
void tst_Memory::spillRefused()
{
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, places);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The place for the keeper's cache. In the "file" row it is a plain file, so no folder can be
    // made below it.
    const QByteArray home = QFile::encodeName(dir.path()) + "/home";
    std::unique_ptr<fixtures::Tmpfs> tmpfs;
    if (kind == "file") {
        QVERIFY(writeFile(home, "not a folder"));
    } else {
        // The file system holds 1 MiB: the first source of 4194304 bytes cannot fit, while the
        // second of 65536 can. It is declared before the keeper, so it goes after the keeper has
        // ended.
        tmpfs = std::make_unique<fixtures::Tmpfs>(home, "size=1m,mode=0755");
        if (!tmpfs->mounted())
            QSKIP("cannot mount a tmpfs (root only)");
        if (kind == "read-only")
            QVERIFY(tmpfs->makeReadOnly());
    }

    // Budgets of 0 leave the file as the only place. The keeper is told to wait so that the space
    // can be measured while it still runs.
    Keeper keeper({QStringLiteral("keep"), QStringLiteral("4194304,65536"), QStringLiteral("wait")},
        keeperEnvironment(home, "0,0,0"));
    QVERIFY(keeper.started());
    QCOMPARE(keeper.line(), places);
    if (kind == "small") {
        QCOMPARE(fixtures::entriesOf(home + "/pelorin"), QList<QByteArray>());
        struct statvfs space;
        QCOMPARE(statvfs(home.constData(), &space), 0);
        // Free blocks are counted in units of f_frsize. The 64 KiB of the second source and a
        // little for the file system itself stay below 128 KiB; a part of the refused source left
        // behind would not.
        const qint64 used = qint64(space.f_blocks - space.f_bfree) * qint64(space.f_frsize);
        QVERIFY2(used <= 128 * 1024, qPrintable(QString::number(used)));
    }
    keeper.closeInput();
    QVERIFY(keeper.finish());
    // Looked at again after the end, as nothing may appear when the keeper finishes either.
    if (kind == "small")
        QCOMPARE(fixtures::entriesOf(home + "/pelorin"), QList<QByteArray>());
}

void tst_Memory::goneWhenProgramEnds_data()
{
    QTest::addColumn<bool>("killed");

    QTest::newRow("exits") << false;
    QTest::newRow("killed") << true;
}

// The cache file has no name from the start, so that nothing stays however the program ends.
void tst_Memory::goneWhenProgramEnds()
{
    QFETCH(bool, killed);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray folder = QFile::encodeName(home.path()) + "/pelorin";
    // One source of 1000 bytes fills the budget of 1000, and four of 1 MiB go to the file. The
    // killed keeper has to wait, so that the signal finds it running.
    Keeper keeper({QStringLiteral("keep"), QStringLiteral("1000,1048576x4"),
                      QString::fromLatin1(killed ? "wait" : "exit")},
        keeperEnvironment(QFile::encodeName(home.path()), "0,1000,0"));
    QVERIFY(keeper.started());
    QCOMPARE(keeper.line(), QByteArray("memory file file file file"));
    if (killed) {
        // The name must be gone already while the file is in use, as a killed program has no
        // chance to remove it.
        QCOMPARE(fixtures::entriesOf(folder), QList<QByteArray>());
        keeper.kill();
        QVERIFY(!keeper.finish());
    } else {
        QVERIFY(keeper.finish());
    }
    // Shows that the cache was really made here, so that the empty listing below means something.
    QVERIFY(exists(folder));
    QCOMPARE(fixtures::entriesOf(folder), QList<QByteArray>());
}

void tst_Memory::leftOversRemoved_data()
{
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("removed");

    const QByteArray own(LeftOverName);
    QTest::newRow("never locked") << Entry::NeverLocked << own << true;
    QTest::newRow("its holder killed") << Entry::HolderKilled << own << true;
    QTest::newRow("held by a running process") << Entry::HeldByProcess << own << false;
    QTest::newRow("held by this process") << Entry::HeldHere << own << false;
    QTest::newRow("symlink") << Entry::Symlink << own << false;
    QTest::newRow("folder") << Entry::Folder << own << false;
    QTest::newRow("another user's") << Entry::OtherUsers << own << false;
    // Only the whole name counts, not how it begins.
    QTest::newRow("another name") << Entry::NeverLocked << QByteArray("photo.jpg") << false;
    QTest::newRow("the name of older runs")
        << Entry::NeverLocked << QByteArray("sources-x1Y2z3") << false;
    QTest::newRow("more after the name") << Entry::NeverLocked << own + ".txt" << false;
    QTest::newRow("a letter short") << Entry::NeverLocked << own.chopped(1) << false;
    QTest::newRow("a mark for a letter") << Entry::NeverLocked << own.chopped(1) + '.' << false;
    QTest::newRow("no process id")
        << Entry::NeverLocked << QByteArray("pelorin-source--x1Y2z3a4B5c6") << false;
}

void tst_Memory::leftOversRemoved()
{
    QFETCH(Entry, entry);
    QFETCH(QByteArray, name);
    QFETCH(bool, removed);

    const QByteArray folder = cacheFolder();
    QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
    const QByteArray file = folder + '/' + name;
    const QByteArray elsewhere = path("elsewhere-" + name);
    const auto removeAll = qScopeGuard([&] {
        fixtures::removeTree(file);
        unlink(elsewhere.constData());
    });
    if (entry == Entry::Folder)
        QVERIFY(mkdir(file.constData(), 0700) == 0);
    else if (entry == Entry::Symlink)
        QVERIFY(
            writeFile(elsewhere, "bytes") && symlink(elsewhere.constData(), file.constData()) == 0);
    else
        QVERIFY(writeFile(file, "bytes"));
    if (entry == Entry::OtherUsers &&
        chown(file.constData(), fixtures::AsOtherUser::Uid, fixtures::AsOtherUser::Uid) != 0)
        QSKIP("giving a file to another user needs root");

    std::unique_ptr<Keeper> holder;
    if (entry == Entry::HolderKilled || entry == Entry::HeldByProcess) {
        holder =
            std::make_unique<Keeper>(QStringList {QStringLiteral("hold"), QFile::decodeName(file)},
                keeperEnvironment(path("cache")));
        QVERIFY(holder->started());
        QCOMPARE(holder->line(), QByteArray("held"));
        if (entry == Entry::HolderKilled) {
            holder->kill();
            QVERIFY(!holder->finish());
        }
    }
    const int here = entry == Entry::HeldHere ? open(file.constData(), O_RDWR | O_CLOEXEC) : -1;
    const auto closeHere = qScopeGuard([here] {
        if (here >= 0)
            close(here);
    });
    if (entry == Entry::HeldHere)
        QVERIFY(here >= 0 && flock(here, LOCK_EX) == 0);

    pictures::removeLeftOverSources();
    QCOMPARE(!exists(file), removed);
    if (entry == Entry::Symlink)
        QVERIFY(exists(elsewhere));
    if (holder) {
        holder->closeInput();
        QCOMPARE(holder->finish(), entry == Entry::HeldByProcess);
    }
}

void tst_Memory::placeNotMadeHere_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<QByteArray>("kept"); // what the keeper says of a source past the budget
    QTest::addColumn<bool>("leftOverRemoved");

    QTest::newRow("a symbolic link to a folder of the user's")
        << Place::LinkToUsersFolder << QByteArray("symbolic-link") << false;
    QTest::newRow("a folder of the user's open to others")
        << Place::OpenFolder << QByteArray("file") << true;
    QTest::newRow("a file") << Place::File << QByteArray("not-a-folder") << false;
    QTest::newRow("another user's folder")
        << Place::OtherUsersFolder << QByteArray("other-users") << false;
}

// Where the cache folder goes stands something Pelorin did not make: start-up removes nothing
// of the user's there and nothing through a link, a source past the budget is kept there only
// in a folder of the user's, and no rights change. A left-over of Pelorin's own, its holder
// killed, goes from a folder it may use.
void tst_Memory::placeNotMadeHere()
{
    QFETCH(Place, place);
    QFETCH(QByteArray, kept);
    QFETCH(bool, leftOverRemoved);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray home = QFile::encodeName(dir.path());
    const QByteArray cache = home + "/pelorin";
    // The folder that holds the user's files: the cache folder itself, or where its link leads.
    const QByteArray folder = place == Place::LinkToUsersFolder ? home + "/notes" : cache;
    const QByteArray leftOver = folder + '/' + LeftOverName;
    const QList<QByteArray> usersFiles {"sources-notes.txt", "sources-x1Y2z3"};
    if (place == Place::File) {
        QVERIFY(writeFile(cache, "not a folder"));
    } else {
        QCOMPARE(mkdir(folder.constData(), 0755), 0);
        QCOMPARE(chmod(folder.constData(), 0755), 0); // whatever the umask
        for (const QByteArray &name : usersFiles)
            QVERIFY(writeFile(folder + '/' + name, "the user's"));
        QVERIFY(writeFile(leftOver, "bytes"));
        Keeper holder({QStringLiteral("hold"), QFile::decodeName(leftOver)},
            keeperEnvironment(path("cache")));
        QVERIFY(holder.started());
        QCOMPARE(holder.line(), QByteArray("held"));
        holder.kill();
        QVERIFY(!holder.finish());
    }
    if (place == Place::LinkToUsersFolder)
        QCOMPARE(symlink(folder.constData(), cache.constData()), 0);
    if (place == Place::OtherUsersFolder) {
        const uid_t other = fixtures::AsOtherUser::Uid;
        if (chown(folder.constData(), other, other) != 0)
            QSKIP("giving a folder to another user needs root");
        for (const QByteArray &name : fixtures::entriesOf(folder))
            QCOMPARE(chown((folder + '/' + name).constData(), other, other), 0);
    }
    struct stat before;
    QCOMPARE(lstat(folder.constData(), &before), 0);
    QList<QByteArray> expected = fixtures::entriesOf(folder);
    if (leftOverRemoved)
        expected.removeOne(LeftOverName);

    {
        const QByteArray ownCache = qgetenv("XDG_CACHE_HOME");
        const auto restore = qScopeGuard([&ownCache] { qputenv("XDG_CACHE_HOME", ownCache); });
        qputenv("XDG_CACHE_HOME", home);
        pictures::removeLeftOverSources();
    }
    Keeper keeper({QStringLiteral("keep"), QStringLiteral("4096"), QStringLiteral("exit")},
        keeperEnvironment(home, "0,0,0"));
    QVERIFY(keeper.started());
    QCOMPARE(keeper.line(), kept);
    QVERIFY(keeper.finish());

    QCOMPARE(fixtures::entriesOf(folder), expected);
    struct stat after;
    QCOMPARE(lstat(folder.constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    if (place == Place::File) {
        QFile file(QFile::decodeName(cache));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("not a folder"));
    }
    if (place == Place::LinkToUsersFolder) {
        struct stat link;
        QCOMPARE(lstat(cache.constData(), &link), 0);
        QVERIFY(S_ISLNK(link.st_mode));
    }
}

void tst_Memory::rangesTakenAgain_data()
{
    QTest::addColumn<QByteArray>("sizes");
    QTest::addColumn<int>("alive"); // sources kept at once
    QTest::addColumn<bool>("punching"); // whether the file system punches holes

    // The fault as it was found: 20 MiB sources one at a time filled the volume by the third.
    const QByteArray large = "20971520x12";
    const QByteArray mixed = "5000000,300000,12000000,4096,7000001,1,9000000x2,2500000x3,"
                             "65536x5,11000000,4097,6000000x3,12000000x2";
    QTest::newRow("one at a time, no holes punched") << large << 1 << false;
    QTest::newRow("one at a time") << large << 1 << true;
    QTest::newRow("three of mixed sizes, no holes punched") << mixed << 3 << false;
    QTest::newRow("three of mixed sizes") << mixed << 3 << true;
}

// On a file system that cannot punch holes (a shim answers EOPNOTSUPP) the ranges of sources
// let go are taken again: the cache file grows only to what the live sources take, and on a
// small volume every keep succeeds. With or without holes, all gone gives all the space back.
void tst_Memory::rangesTakenAgain()
{
    QFETCH(QByteArray, sizes);
    QFETCH(int, alive);
    QFETCH(bool, punching);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray home = QFile::encodeName(dir.path()) + "/home";
    fixtures::Tmpfs tmpfs(home, "size=64m,mode=0755");
    if (!tmpfs.mounted())
        QSKIP("cannot mount a tmpfs (root only)");

    Keeper keeper({QStringLiteral("churn"), QString::fromLatin1(sizes), QString::number(alive)},
        shimmedEnvironment(home, "0,0,0", punching ? "" : "no-punch"));
    QVERIFY(keeper.started());
    const QByteArrayList said = keeper.lines();
    QVERIFY(keeper.finish());
    QVERIFY(!said.isEmpty());
    const qint64 page = sysconf(_SC_PAGESIZE);
    qint64 fileSize = 0;
    for (qsizetype i = 0; i + 1 < said.size(); ++i) {
        const QByteArrayList fields = said.at(i).split(' ');
        QVERIFY2(fields.size() == 4 && fields.at(0) == "file", said.at(i).constData());
        const qint64 live = fields.at(1).toLongLong();
        const qint64 size = fields.at(2).toLongLong();
        const qint64 allocated = fields.at(3).toLongLong();
        QVERIFY2(size <= std::max(fileSize, live), said.at(i).constData());
        // Without holes the pages of ranges let go stay allocated, but only inside the file.
        const qint64 pages = (size + page - 1) / page * page;
        QVERIFY2(allocated <= (punching ? live : pages), said.at(i).constData());
        fileSize = size;
    }
    const QByteArrayList released = said.last().split(' ');
    QCOMPARE(released.size(), 3);
    QCOMPARE(released.at(0), QByteArray("released"));
    QVERIFY2(released.at(1) == "0" || released.at(2) == "0", said.last().constData());
    // A line for each keep, all of them "file".
    qsizetype keeps = 0;
    for (const QByteArray &item : sizes.split(','))
        keeps += item.contains('x') ? item.mid(item.indexOf('x') + 1).toInt() : 1;
    QCOMPARE(said.size(), keeps + 1);
}

void tst_Memory::failedReadFailsDecode_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("readsFail");
    QTest::addColumn<QByteArray>("expected");

    // Decoded in parts from the whole source, rows read where they lie, decoded whole by Qt.
    for (const char *format : {"jpeg", "bmp", "ico"}) {
        QTest::addRow("%s", format) << QByteArray(format) << false << QByteArray("decoded");
        QTest::addRow("%s, reads fail", format) << QByteArray(format) << true << QByteArray("failed");
    }
}

// A source in the cache file whose reads fail (an I/O error, which a shim stands in for) is a
// failed decode, not a crash; the same source decodes while its reads work.
void tst_Memory::failedReadFailsDecode()
{
    QFETCH(QByteArray, format);
    QFETCH(bool, readsFail);
    QFETCH(QByteArray, expected);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString picture =
        fixtures::writePicture(home.filePath(QStringLiteral("picture.") + QString::fromLatin1(format)),
            QSize(200, 120), format.constData());
    Keeper keeper({QStringLiteral("decode"), picture},
        shimmedEnvironment(QFile::encodeName(home.path()), "1073741824,0,1073741824",
            readsFail ? "reads-fail" : ""));
    QVERIFY(keeper.started());
    QCOMPARE(keeper.line(), expected);
    QVERIFY(keeper.finish());
}

// Paste past the budget writes nothing on the thread that pastes (the shim fails its writes
// there): the picture is made from the pixels in memory, and they reach the cache file behind.
void tst_Memory::pasteSpillsBehind()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    Keeper keeper({QStringLiteral("paste"), QStringLiteral("700x500")},
        shimmedEnvironment(QFile::encodeName(home.path()), "1073741824,0,1073741824",
            "main-writes-fail"));
    QVERIFY(keeper.started());
    QCOMPARE(keeper.line(), QByteArray("file"));
    QVERIFY(keeper.finish());
}

void tst_Memory::manyLargePicturesInGroup_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("side");
    QTest::addColumn<qint64>("limit");

    // Sixteen at once, as the checkers of a machine of many cores open them: what each decode
    // takes is reserved from the working share before it starts, and what a plain bitmap's file
    // holds goes to be kept a piece at a time. Each row would take several times its group's
    // memory if all its decodes ran at once, or a plain bitmap were read whole.
    QTest::newRow("GIFs decoded whole") << QByteArray("gif") << 24 << 2500 << 160 * MiB;
    QTest::newRow("RLE bitmaps decoded whole") << QByteArray("rle") << 16 << 2500 << 160 * MiB;
    QTest::newRow("plain bitmaps") << QByteArray("bmp") << 16 << 2000 << 128 * MiB;
    QTest::newRow("a plain bitmap larger than its group")
        << QByteArray("bmp") << 1 << 5000 << 48 * MiB;
}

void tst_Memory::manyLargePicturesInGroup()
{
    QFETCH(QByteArray, kind);
    QFETCH(int, count);
    QFETCH(int, side);
    QFETCH(qint64, limit);

#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer's shadow memory is far above any such limit");
#endif
    const MemoryGroup group(limit);
    if (!group.ok())
        QSKIP("no cgroup v1 memory controller to make a group in (root only)");
    const QString folder = QFile::decodeName(path("large"));
    QVERIFY(QDir().mkpath(folder));
    const auto removeFolder = qScopeGuard([&folder] { QDir(folder).removeRecursively(); });
    const QStringList paths = writeLargePictures(folder, kind, count, side);
    QCOMPARE(paths.size(), count);

    Keeper keeper(QStringList {QStringLiteral("open"), QStringLiteral("16")} + paths,
        keeperEnvironment(path("cache")), [&group] { group.enter(); });
    QVERIFY(keeper.started());
    QCOMPARE(keeper.line(), "opened " + QByteArray::number(count));
    QVERIFY(keeper.finish());
}

// A cache folder on a file system in memory takes no bytes past the sources' share: they would
// be memory there as much as in the process, and in a memory group as small as this one the
// kernel would end the process for them. Past the share they are refused, as when memory runs out.
void tst_Memory::cacheFolderInMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer's shadow memory is far above any such limit");
#endif
    const MemoryGroup group(64 * MiB);
    if (!group.ok())
        QSKIP("no cgroup v1 memory controller to make a group in (root only)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray home = QFile::encodeName(dir.path()) + "/home";
    const fixtures::Tmpfs tmpfs(home, "size=512m,mode=0755", fixtures::Tmpfs::Memory);
    if (!tmpfs.mounted())
        QSKIP("cannot mount a tmpfs (root only)");

    // The budgets worked out in the group: 8 MiB for the sources.
    const int count = 160;
    Keeper keeper({QStringLiteral("keep"), QStringLiteral("1048576x%1").arg(count),
                      QStringLiteral("exit")},
        keeperEnvironment(home), [&group] { group.enter(); });
    QVERIFY(keeper.started());
    QByteArrayList places(8, "memory");
    places += QByteArrayList(count - 8, "in-memory");
    QCOMPARE(keeper.line(), places.join(' '));
    QVERIFY(keeper.finish());
    QCOMPARE(fixtures::entriesOf(home + "/pelorin"), QList<QByteArray>());
}

void tst_Memory::openingUnderMappingLimit_data()
{
    QTest::addColumn<int>("resource");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("someOpen"); // or none is left for pictures

    // The least address space in which the program itself starts with room for pictures, and
    // one where the shares would be larger than all that the threads leave.
    QTest::newRow("address space, 2 GiB") << int(RLIMIT_AS) << 2 * GiB << true;
    QTest::newRow("address space, 3 GiB") << int(RLIMIT_AS) << 3 * GiB << true;
    // Private writable mappings: less than the threads' stacks and the arenas may take, which
    // leaves nothing for pictures and still room for Qt's own threads; and one with room.
    QTest::newRow("data, 448 MiB") << int(RLIMIT_DATA) << 448 * MiB << false;
    QTest::newRow("data, 2 GiB") << int(RLIMIT_DATA) << 2 * GiB << true;
}

// Under an address-space limit (ulimit -v) the address space, and under a data limit
// (ulimit -d) the private writable mappings, hold the threads' stacks and the allocator's arenas
// besides the pictures: opening many at once on the checkers' threads ends with each opened or
// failed for lack of memory, never with the process aborted or hung.
void tst_Memory::openingUnderMappingLimit()
{
    QFETCH(int, resource);
    QFETCH(qint64, limit);
    QFETCH(bool, someOpen);

#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer's shadow memory is far above any such limit");
#endif
    const QString folder = QFile::decodeName(path("photos"));
    QVERIFY(QDir().mkpath(folder));
    const auto removeFolder = qScopeGuard([&folder] { QDir(folder).removeRecursively(); });
    // A few distinct photos of 12 megapixels, each copied to many files.
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        const QString first = folder + QStringLiteral("/photo-%1-0.jpg").arg(i);
        fixtures::writeFile(first,
            fixtures::jpeg(fixtures::photo(QSize(4000, 3000), {quint32(i + 1)}),
                fixtures::JpegKind::Baseline));
        paths.append(first);
        for (int copy = 1; copy < 20; ++copy) {
            const QString next = folder + QStringLiteral("/photo-%1-%2.jpg").arg(i).arg(copy);
            QVERIFY(QFile::copy(first, next));
            paths.append(next);
        }
    }

    QProcess process;
    process.setProcessEnvironment(keeperEnvironment(path("cache")));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setChildProcessModifier(limited(resource, limit));
    process.start(QStringLiteral(SOURCE_KEEPER), QStringList {QStringLiteral("checkers")} + paths);
    QVERIFY(process.waitForStarted(TimeoutMs));
    // Far beyond the few seconds it takes: only a hang comes near. Within the test's own
    // timeout, so that a hang fails here, with its cause.
    const bool ended = process.waitForFinished(120000);
    if (!ended)
        process.kill();
    QVERIFY2(ended, "hung");
    const QByteArray said = process.readAllStandardOutput().trimmed();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QList<QByteArray> words = said.split(' ');
    QCOMPARE(words.size(), 5);
    QCOMPARE(words.at(1).toInt() + words.at(3).toInt(), int(paths.size()));
    if (someOpen)
        QVERIFY2(words.at(1).toInt() > 0, said.constData());
}

// Runs the tests without a display. The include after it is needed because the class with Q_OBJECT
// is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Memory)
#include "tst_memory.moc"
