// The file helper: atomic replacement, the trash and folder listings, on names kept as bytes.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "files/NativeFile.h"
#include "files/NativePath.h"
#include "files/Trash.h"
#include "tests/support/FileSystems.h"

using files::Disposal;

// Lets QTest::addColumn() and QFETCH carry a Disposal in a QVariant. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(files::Disposal)

namespace {

using fixtures::AsOtherUser;
using fixtures::removeTree;
using fixtures::Tmpfs;

// The user that tests switch to where a permission has to refuse something, since root passes over
// permission bits.
constexpr uid_t OtherUser = AsOtherUser::Uid;

// Works on bytes, so a name that is not valid UTF-8 passes through unchanged.
QByteArray join(const QByteArray &folder, const QByteArray &name)
{
    return folder + '/' + name;
}

QByteArray folderOf(const QTemporaryDir &dir)
{
    return files::pathToNative(dir.path());
}

// Makes or overwrites a file and leaves it with exactly this mode. It is true only if the writing,
// the closing and the chmod all succeeded.
bool writeBytes(const QByteArray &path, const QByteArray &content, mode_t mode = 0644)
{
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool written = files::writeAll(fd, content);
    // The close comes first, so the descriptor is given back even after a failed write. The chmod
    // is needed because open() takes the umask off the mode, 0666 becoming 0644 under 022, and
    // ignores the mode for a file that exists.
    return close(fd) == 0 && written && chmod(path.constData(), mode) == 0;
}

// Nothing stands for a file that cannot be opened or read to its end; an empty file gives an empty
// array. Tests use the difference to ask whether a file is there.
std::optional<QByteArray> readBytes(const QByteArray &path)
{
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray content;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, got);
    close(fd);
    // The loop ends with 0 at the end of the file and -1 on an error, and after an error the part
    // already read is dropped.
    if (got < 0)
        return std::nullopt;
    return content;
}

// What a test compares: the content, or a text no test writes when there is no file.
QByteArray contentOf(const QByteArray &path)
{
    return readBytes(path).value_or("<no file>");
}

// The permission bits along with setuid, setgid and sticky, of a link itself and not of its
// target. A missing file gives 0.
mode_t modeOf(const QByteArray &path)
{
    struct stat st;
    return lstat(path.constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

QByteArray realFolder(const QByteArray &folder)
{
    // Given no buffer, realpath() allocates one, which is freed below once its bytes are copied. A
    // folder that cannot be resolved gives an empty path.
    char *real = realpath(folder.constData(), nullptr);
    const QByteArray result(real ? real : "");
    free(real);
    return result;
}

// The names every operation has to keep exactly.
void addNames()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("blanks") << QByteArray("my holiday pic.bmp");
    QTest::newRow("hash") << QByteArray("#1.bmp");
    // Decoded once too often, this name would turn into A.bmp.
    QTest::newRow("percent escape") << QByteArray("%41.bmp");
    QTest::newRow("question mark") << QByteArray("why?.bmp");
    QTest::newRow("newline") << QByteArray("two\nlines.bmp");
    QTest::newRow("leading dash") << QByteArray("-rf.bmp");
    // The literal is split because b and e are hexadecimal digits too and would be read as part of
    // the escape before them.
    QTest::newRow("utf-8") << QByteArray("\xC3\x9C"
                                         "ber.bmp");
    QTest::newRow("not utf-8") << QByteArray("\xFC"
                                             "ber\xFF.bmp");
    // 251 letters and the 4 of the ending make 255 bytes, the longest name common Linux file
    // systems take. Nothing can be added to it, so an info file with its longer ending cannot
    // carry the whole name.
    QTest::newRow("255 bytes") << QByteArray(251, 'n') + ".bmp";
    QTest::newRow("255 bytes not utf-8") << QByteArray(250, '\xE9') + "\xFC.bmp";
}

// One deleted file as a trash records it, put together by trashEntries() from the info file and
// the file beside it.
struct TrashEntry
{
    QByteArray name; // in files/, and with ".trashinfo" in info/
    QByteArray path; // Path=, decoded
    QByteArray content;
};

// The entries of a trash, each checked for the parts every entry must have.
QList<TrashEntry> trashEntries(const QByteArray &trash)
{
    QList<TrashEntry> entries;
    const QList<QByteArray> infos = fixtures::entriesOf(trash + "/info");
    static const QRegularExpression date(
        QStringLiteral("^DeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)$"));
    for (const QByteArray &info : infos) {
        const std::optional<QByteArray> text = readBytes(trash + "/info/" + info);
        // A good info file splits into four parts: the heading, the path, the date, and an empty
        // one behind the last newline. An unreadable file gives a single empty part and counts as
        // malformed.
        const QList<QByteArray> lines = text.value_or(QByteArray()).split('\n');
        if (!info.endsWith(".trashinfo") || lines.size() != 4 || lines.at(0) != "[Trash Info]" ||
            !lines.at(1).startsWith("Path=") ||
            !date.match(QString::fromLatin1(lines.at(2))).hasMatch() || !lines.at(3).isEmpty()) {
            qWarning() << "malformed info file" << info << text.value_or(QByteArray());
            // A malformed entry is left out, so a test that counts the entries fails, with the
            // warning above to say why.
            continue;
        }
        TrashEntry entry;
        // The ending .trashinfo has 10 characters, and what is left is the file's name in files/.
        entry.name = info.chopped(10);
        // Skips the five characters of the key, then decodes to bytes, not text, so that names
        // which are not UTF-8 can be compared exactly.
        entry.path = QByteArray::fromPercentEncoding(lines.at(1).mid(5));
        entry.content = contentOf(trash + "/files/" + entry.name);
        entries.append(entry);
    }
    return entries;
}

// The recorded time of deletion, read as local time. It is an invalid QDateTime when the info file
// is missing or too short; the 13 skipped characters are the key and its equals sign.
QDateTime deletionDateOf(const QByteArray &trash, const QByteArray &name)
{
    const QList<QByteArray> lines =
        readBytes(trash + "/info/" + name + ".trashinfo").value_or(QByteArray()).split('\n');
    return lines.size() < 3 ? QDateTime()
                            : QDateTime::fromString(QString::fromLatin1(lines.at(2).mid(13)),
                                  QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

// The trash records whole seconds. Without the cut, a test begun at 12:00:05.700 would find a
// deletion recorded as 12:00:05 to lie before its own start.
QDateTime nowInSeconds()
{
    QDateTime now = QDateTime::currentDateTime();
    return now.addMSecs(-now.time().msec());
}

// Fills the file system that folder is on: its space, or with inodes its files.
void fill(const QByteArray &folder, bool inodes)
{
    if (inodes) {
        // Empty files use up inodes and hardly anything else. The loop ends only when no further
        // file can be made, so it is meant for a volume with a small limit, such as the 16 inodes
        // one test sets.
        for (int n = 0;; ++n) {
            const QByteArray path = join(folder, "filler" + QByteArray::number(n));
            const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0)
                return;
            close(fd);
        }
    }
    const int fd = open(join(folder, "filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // One mebibyte is far more than the 64 KiB volumes hold. The write is expected to fail
        // once the space is used up, so its result is not looked at.
        files::writeAll(fd, QByteArray(1 << 20, 'f'));
        close(fd);
    }
}

} // namespace

class tst_Files : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init() and cleanup() around every row of a test's data, so no row sees what
    // another left behind.
    void init();
    void cleanup();

    void replaceKeepsNames_data();
    void replaceKeepsNames();
    void replaceStreamsBesideTheTarget();
    void replaceFollowsSymlinks_data();
    void replaceFollowsSymlinks();
    void replaceFailureKeepsOldFile_data();
    void replaceFailureKeepsOldFile();

    void trashKeepsNames_data();
    void trashKeepsNames();
    void trashCollisions();
    void trashSymlinkItself();
    void trashFailure_data();
    void trashFailure();
    void volumeTrash_data();
    void volumeTrash();
    void trashOnBindMount();
    void trashThatCannotTakeTheFile_data();
    void trashThatCannotTakeTheFile();

    void listKeepsNames_data();
    void listKeepsNames();
    void listFilesAndFolders();
    void listFailure_data();
    void listFailure();

private:
    // An optional, so that init() can make a new folder for each row and cleanup() can let go of
    // it.
    std::optional<QTemporaryDir> m_dir;
    QByteArray m_top; // m_dir's path
};

// Each test gets a folder of its own and a trash in it, never the user's.
void tst_Files::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_top = folderOf(*m_dir);
    // Only the data folder is made. The trash inside it is left for the first deletion to create,
    // or for a test that needs one prepared.
    QVERIFY(mkdir(join(m_top, "data").constData(), 0700) == 0);
    qputenv("XDG_DATA_HOME", join(m_top, "data"));
}

void tst_Files::cleanup()
{
    removeTree(m_top);
    m_dir.reset();
}

void tst_Files::replaceKeepsNames_data()
{
    addNames();
}

// A new file is made, then replaced, under its exact name, and nothing else is left in the
// folder. The new file gets 0666 less the umask; the replaced one keeps its own mode.
void tst_Files::replaceKeepsNames()
{
    QFETCH(QByteArray, name);
    const QByteArray path = join(m_top, name);
    const QString qpath = files::pathFromNative(path);
    // With this mask a new file gets 0666 less 002, which is the 0664 expected below.
    const mode_t oldMask = umask(002);
    // The mask belongs to the whole process, and a failing check returns early, so a guard puts it
    // back on every way out.
    auto restoreMask = qScopeGuard([oldMask] { umask(oldMask); });

    QString reason;
    QVERIFY2(files::replaceFile(qpath, QByteArray("first"), &reason), qPrintable(reason));
    QCOMPARE(contentOf(path), QByteArray("first"));
    QCOMPARE(modeOf(path), mode_t(0664));

    // A mode that a new file would not get here, so a replacement that took the default 0664 would
    // be noticed.
    QVERIFY(chmod(path.constData(), 0640) == 0);
    QVERIFY2(files::replaceFile(qpath, QByteArray("second"), &reason), qPrintable(reason));
    QCOMPARE(contentOf(path), QByteArray("second"));
    QCOMPARE(modeOf(path), mode_t(0640));
    QList<QByteArray> expected({"data", name});
    // The name can sort on either side of data: #1.bmp comes before it, why?.bmp after it.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(fixtures::entriesOf(m_top), expected);
}

// The content streams into a file of the target's folder that only the user can read and that
// has no name while it is written, so that a process killed meanwhile leaves nothing behind; the
// target keeps its old content until the new one is complete.
void tst_Files::replaceStreamsBesideTheTarget()
{
    const QByteArray path = join(m_top, "picture.bmp");
    QVERIFY(writeBytes(path, "old", 0644));
    // Not every file system supports O_TMPFILE, so it is tried first. The probe has no name and is
    // gone once closed.
    const int probe = open(m_top.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0)
        QSKIP("The file system of the temporary folder makes no files without a name");
    close(probe);
    struct stat folder;
    QVERIFY(stat(m_top.constData(), &folder) == 0);
    constexpr int Rows = 1000;
    const QByteArray row(3000, 'r');
    // Stays empty if the writer was never called or its fstat() failed, which the check after the
    // replacement catches.
    std::optional<struct stat> written;
    QList<QByteArray> namesMeanwhile;
    QByteArray contentMeanwhile;
    // The writer given to replaceFile(), which calls it with the descriptor of the new file. It
    // looks around from within, as this is the one moment when the replacement is half done.
    const auto write = [&](int fd) {
        for (int y = 0; y < Rows; ++y) {
            if (!files::writeAll(fd, row))
                return false;
            // True once, at row 500, when 501 rows or 1,503,000 of the 3,000,000 bytes have been
            // written.
            if (y == Rows / 2) {
                struct stat st;
                if (fstat(fd, &st) == 0)
                    written = st;
                namesMeanwhile = fixtures::entriesOf(m_top);
                contentMeanwhile = contentOf(path);
            }
        }
        return true;
    };
    QString reason;
    QVERIFY2(
        files::replaceFile(files::pathFromNative(path), write, &reason), qPrintable(reason));
    QVERIFY(written);
    QCOMPARE(written->st_mode & 07777, mode_t(0600));
    // A link count of zero means that no folder has a name for the file.
    QCOMPARE(written->st_nlink, nlink_t(0));
    // A file can only be linked or renamed into place within its own file system, so both have to
    // be on the same device.
    QCOMPARE(written->st_dev, folder.st_dev);
    QCOMPARE(namesMeanwhile, QList<QByteArray>({"data", "picture.bmp"}));
    QCOMPARE(contentMeanwhile, QByteArray("old"));
    QCOMPARE(contentOf(path), row.repeated(Rows));
    // The 0600 held only during the writing; the finished file has the mode of the one it
    // replaced.
    QCOMPARE(modeOf(path), mode_t(0644));
    QCOMPARE(fixtures::entriesOf(m_top), QList<QByteArray>({"data", "picture.bmp"}));
}

void tst_Files::replaceFollowsSymlinks_data()
{
    QTest::addColumn<QList<QByteArray>>("links"); // link, what it points to; one pair a link
    QTest::addColumn<QByteArray>("target"); // the file that gets the content
    QTest::newRow("relative") << QList<QByteArray>({"link.bmp", "pic.bmp"})
                              << QByteArray("pic.bmp");
    QTest::newRow("into another folder")
        << QList<QByteArray>({"link.bmp", "sub/pic.bmp"}) << QByteArray("sub/pic.bmp");
    // A link's text counts from the folder the link is in: link.bmp leads to sub/hop.bmp, whose
    // pic.bmp means sub/pic.bmp.
    QTest::newRow("chain") << QList<QByteArray>(
                                  {"link.bmp", "sub/hop.bmp", "sub/hop.bmp", "pic.bmp"})
                           << QByteArray("sub/pic.bmp");
    QTest::newRow("dangling") << QList<QByteArray>({"link.bmp", "sub/new.bmp"})
                              << QByteArray("sub/new.bmp");
}

// Replacing a link replaces the file it leads to; every link stays as it was.
void tst_Files::replaceFollowsSymlinks()
{
    QFETCH(QList<QByteArray>, links);
    QFETCH(QByteArray, target);
    QVERIFY(mkdir(join(m_top, "sub").constData(), 0755) == 0);
    // The dangling row starts without a target, so there the replacement has to create one. In the
    // others 0604 is an unusual mode that a newly made file would not get by chance.
    if (!target.endsWith("new.bmp"))
        QVERIFY(writeBytes(join(m_top, target), "old", 0604));
    // The list is read in pairs, and symlink() takes what the link points to first and the link's
    // own path second.
    for (qsizetype i = 0; i < links.size(); i += 2)
        QVERIFY(symlink(links.at(i + 1).constData(), join(m_top, links.at(i)).constData()) == 0);

    QString reason;
    QVERIFY2(files::replaceFile(
                 files::pathFromNative(join(m_top, "link.bmp")), QByteArray("new"), &reason),
        qPrintable(reason));
    QCOMPARE(contentOf(join(m_top, target)), QByteArray("new"));
    if (!target.endsWith("new.bmp"))
        QCOMPARE(modeOf(join(m_top, target)), mode_t(0604));
    for (qsizetype i = 0; i < links.size(); i += 2) {
        char pointsTo[PATH_MAX];
        const ssize_t size =
            readlink(join(m_top, links.at(i)).constData(), pointsTo, sizeof pointsTo);
        // readlink() adds no zero at the end, so the size has to be given. If a link was replaced
        // by a plain file it returns -1, which becomes an empty array and fails the comparison.
        QCOMPARE(QByteArray(pointsTo, qMax<ssize_t>(size, 0)), links.at(i + 1));
    }
    // A temporary file left in either folder would show by this part of its name.
    for (const QByteArray &name : fixtures::entriesOf(m_top) + fixtures::entriesOf(join(m_top, "sub")))
        QVERIFY2(!name.contains("pelorin"), name.constData());
}

void tst_Files::replaceFailureKeepsOldFile_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("error");
    QTest::newRow("target is a folder") << "folder" << EISDIR;
    QTest::newRow("target is a FIFO") << "fifo" << ENOTSUP;
    QTest::newRow("missing folder") << "missing folder" << ENOENT;
    QTest::newRow("folder without write permission") << "read-only folder" << EACCES;
    QTest::newRow("read-only file") << "read-only file" << EACCES;
    QTest::newRow("writer fails halfway") << "writer fails" << EIO;
    QTest::newRow("full file system") << "full" << ENOSPC;
}

// Whatever stops a replacement, the old file stays byte for byte, no temporary file is left,
// and the reason is the system's.
void tst_Files::replaceFailureKeepsOldFile()
{
    QFETCH(QString, setup);
    QFETCH(int, error);
    QByteArray folder = join(m_top, "pictures");
    QVERIFY(mkdir(folder.constData(), 0755) == 0);
    QByteArray path = join(folder, "picture.bmp");
    const QByteArray old("old content");
    QVERIFY(writeBytes(path, old, 0644));
    // A folder left at 0555 could not be emptied by cleanup() unless root runs it. Destructors run
    // in reverse order, so this happens after otherUser has ended.
    auto restore = qScopeGuard([&] { chmod(folder.constData(), 0755); });
    std::optional<Tmpfs> tmpfs;
    std::optional<AsOtherUser> otherUser;
    QByteArray content(100000, 'n');
    // Holds content by reference, so the larger content set for the full file system below is the
    // one written.
    std::function<bool(int)> write = [&content](int fd) { return files::writeAll(fd, content); };

    if (setup == "folder") {
        path = join(folder, "sub");
        QVERIFY(mkdir(path.constData(), 0755) == 0);
    } else if (setup == "fifo") {
        path = join(folder, "pipe");
        QVERIFY(mkfifo(path.constData(), 0644) == 0);
    } else if (setup == "missing folder") {
        path = join(folder, "gone/picture.bmp");
    } else if (setup == "read-only folder" || setup == "read-only file") {
        // Each time the other refusal is out of the way: the file is writable in the folder
        // that is not, and the folder is writable around the file that is not.
        const bool folderRefuses = setup == "read-only folder";
        // QTemporaryDir makes its folder with mode 0700, which another user could not even pass
        // through.
        QVERIFY(chmod(m_top.constData(), 0755) == 0);
        QVERIFY(chmod(path.constData(), folderRefuses ? 0666 : 0444) == 0);
        QVERIFY(chmod(folder.constData(), folderRefuses ? 0555 : 0777) == 0);
        // Comes last, because the modes above can only be changed by the files' owner or root.
        otherUser.emplace();
        QVERIFY2(otherUser->ok(), "could not change to another user");
    } else if (setup == "writer fails") {
        write = [](int fd) {
            files::writeAll(fd, "half a picture");
            // Set after the write, which may change errno itself. The replacement has to report
            // the error its writer left behind.
            errno = EIO;
            return false;
        };
    } else if (setup == "full") {
        folder = join(m_top, "small");
        tmpfs.emplace(folder, "size=64k");
        if (!tmpfs->mounted())
            QSKIP("A full file system needs a tmpfs, which only root can mount");
        path = join(folder, "picture.bmp");
        // The mount is a new, empty file system, so the old file has to be written again inside
        // it.
        QVERIFY(writeBytes(path, old, 0644));
        content = QByteArray(1 << 20, 'n'); // one write that the file system takes only in part
    }
    // Taken when the setup is finished, so that anything the failed attempt leaves in the folder
    // shows as a difference.
    const QList<QByteArray> before = fixtures::entriesOf(folder);

    QString reason;
    QVERIFY(!files::replaceFile(files::pathFromNative(path), write, &reason));
    // Back to the first user before the checks, so that they do not run into the permissions the
    // test took away.
    otherUser.reset();
    QCOMPARE(reason, qt_error_string(error));
    QCOMPARE(fixtures::entriesOf(folder), before);
    // The rows with a folder, a FIFO or a missing folder aim at another path; for them this shows
    // that the picture beside it was not touched.
    QCOMPARE(contentOf(join(folder, "picture.bmp")), old);
}

void tst_Files::trashKeepsNames_data()
{
    addNames();
}

// The file moves to the home trash under its own name; its info file records the exact bytes of
// the absolute path and when it was deleted.
void tst_Files::trashKeepsNames()
{
    QFETCH(QByteArray, name);
    const QByteArray folder = join(m_top, "pictures");
    QVERIFY(mkdir(folder.constData(), 0755) == 0);
    const QByteArray path = join(folder, name);
    QVERIFY(writeBytes(path, "picture"));

    // The two readings of the clock enclose the deletion, so the recorded time has to lie between
    // them, both ends included.
    const QDateTime before = nowInSeconds();
    QString reason;
    QCOMPARE(files::moveToTrash(files::pathFromNative(path), &reason), Disposal::Trashed);
    const QDateTime after = nowInSeconds();
    QVERIFY(fixtures::entriesOf(folder).isEmpty());

    const QByteArray trash = join(m_top, "data/Trash");
    const QList<TrashEntry> entries = trashEntries(trash);
    QCOMPARE(entries.size(), 1);
    // The temporary folder's path may itself lead through a link, so the record is compared with
    // the resolved path.
    QCOMPARE(entries.at(0).path, join(realFolder(folder), name));
    QCOMPARE(entries.at(0).content, QByteArray("picture"));
    const QDateTime deleted = deletionDateOf(trash, entries.at(0).name);
    QVERIFY2(deleted >= before && deleted <= after, qPrintable(deleted.toString(Qt::ISODate)));
    // Nobody but the user may look into a trash that was made for them.
    QCOMPARE(modeOf(trash), mode_t(0700));
}

// Files of the same name get entries of their own; one that is in files/ without its info file
// is left alone too.
void tst_Files::trashCollisions()
{
    const QByteArray trash = join(m_top, "data/Trash");
    QVERIFY(mkdir(trash.constData(), 0700) == 0);
    QVERIFY(mkdir(join(trash, "files").constData(), 0700) == 0);
    QVERIFY(mkdir(join(trash, "info").constData(), 0700) == 0);
    // A file with no info file, under a name that numbering the copies of pic.bmp could arrive at.
    // Checking only info/ for free names would miss it.
    QVERIFY(writeBytes(join(trash, "files/pic.bmp.2"), "stray"));

    const QByteArray path = join(realFolder(m_top), "pic.bmp");
    // The same path each time: every round the file has gone to the trash and is written anew.
    for (const QByteArray content : {"first", "second", "third"}) {
        QVERIFY(writeBytes(path, content));
        QCOMPARE(files::moveToTrash(files::pathFromNative(path)), Disposal::Trashed);
    }
    const QList<TrashEntry> entries = trashEntries(trash);
    QCOMPARE(entries.size(), 3);
    QStringList contents;
    for (const TrashEntry &entry : entries) {
        QCOMPARE(entry.path, path);
        contents.append(QString::fromLatin1(entry.content));
    }
    // The entries come in the order of their names in the trash, which need not be the order of
    // deletion.
    contents.sort();
    QCOMPARE(contents, QStringList({"first", "second", "third"}));
    // The three deleted files and the stray one.
    QCOMPARE(fixtures::entriesOf(join(trash, "files")).size(), 4);
    QCOMPARE(contentOf(join(trash, "files/pic.bmp.2")), QByteArray("stray"));
}

// Deleting a link deletes the link, not the picture it leads to.
void tst_Files::trashSymlinkItself()
{
    QVERIFY(writeBytes(join(m_top, "pic.bmp"), "picture"));
    QVERIFY(symlink("pic.bmp", join(m_top, "link.bmp").constData()) == 0);
    QCOMPARE(files::moveToTrash(files::pathFromNative(join(m_top, "link.bmp"))),
        Disposal::Trashed);
    QCOMPARE(fixtures::entriesOf(m_top), QList<QByteArray>({"data", "pic.bmp"}));
    const QByteArray trashed = join(m_top, "data/Trash/files/link.bmp");
    struct stat st;
    // lstat() is needed because the link is relative: inside files/ it points to a pic.bmp that is
    // not there, and stat() would fail.
    QVERIFY(lstat(trashed.constData(), &st) == 0 && S_ISLNK(st.st_mode));
}

void tst_Files::trashFailure_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("error");
    QTest::newRow("no such file") << "missing" << ENOENT;
    QTest::newRow("folder without write permission") << "read-only folder" << EACCES;
    QTest::newRow("a folder in the file's place") << "folder" << EISDIR;
}

// A file that cannot go stays, the trash gains nothing, and the reason is the system's.
void tst_Files::trashFailure()
{
    QFETCH(QString, setup);
    QFETCH(int, error);
    const QByteArray folder = join(m_top, "pictures");
    QVERIFY(mkdir(folder.constData(), 0755) == 0);
    auto restore = qScopeGuard([&] { chmod(folder.constData(), 0755); });
    const QByteArray path = join(folder, "pic.bmp");
    std::optional<AsOtherUser> otherUser;
    if (setup == "read-only folder") {
        QVERIFY(writeBytes(path, "picture"));
        QVERIFY(chmod(m_top.constData(), 0755) == 0);
        // Opens the data folder to the other user, so a trash can be made there and the refusal
        // can only come from the picture's own folder.
        QVERIFY(chmod(join(m_top, "data").constData(), 0777) == 0);
        // Moving a file away changes the folder it is in, so a folder without write permission
        // refuses it whatever the file's own mode is.
        QVERIFY(chmod(folder.constData(), 0555) == 0);
        otherUser.emplace();
        QVERIFY2(otherUser->ok(), "could not change to another user");
    } else if (setup == "folder") {
        QVERIFY(mkdir(path.constData(), 0755) == 0);
        // Shows that the folder was neither moved nor emptied.
        QVERIFY(writeBytes(join(path, "inside.bmp"), "picture"));
    }
    QString reason;
    QCOMPARE(files::moveToTrash(files::pathFromNative(path), &reason), Disposal::Failed);
    otherUser.reset();
    QCOMPARE(reason, qt_error_string(error));
    if (setup == "folder")
        QCOMPARE(contentOf(join(path, "inside.bmp")), QByteArray("picture"));
    else
        QCOMPARE(readBytes(path).has_value(), setup != "missing");
    QCOMPARE(fixtures::entriesOf(join(m_top, "data/Trash/info")), QList<QByteArray>());
    QCOMPARE(fixtures::entriesOf(join(m_top, "data/Trash/files")), QList<QByteArray>());
}

void tst_Files::volumeTrash_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("trash"); // where the file goes, in the volume
    QTest::addColumn<Disposal>("disposal");
    // For root these are .Trash-0 and .Trash/0 at the top of the volume.
    const QByteArray own = ".Trash-" + QByteArray::number(getuid());
    const QByteArray shared = ".Trash/" + QByteArray::number(getuid());
    QTest::newRow("no trash yet") << "" << own << Disposal::Trashed;
    QTest::newRow("shared trash") << "sticky .Trash" << shared << Disposal::Trashed;
    QTest::newRow("shared trash without sticky bit") << ".Trash" << own << Disposal::Trashed;
    QTest::newRow("shared trash is a symlink") << "symlink .Trash" << own << Disposal::Trashed;
    // An empty trash column means that no entry is expected, whether the file is removed for good
    // or stays.
    QTest::newRow("own trash is a file") << "file .Trash-uid" << QByteArray() << Disposal::Removed;
    QTest::newRow("own trash is another user's")
        << "foreign .Trash-uid" << QByteArray() << Disposal::Removed;
    QTest::newRow("volume whose top the user may not write")
        << "unwritable top" << QByteArray() << Disposal::Removed;
    QTest::newRow("read-only volume") << "read-only" << QByteArray() << Disposal::Failed;
}

// On another volume the file goes to that volume's trash, with Path= relative to the volume's
// top; where the volume has no trash the user may use, the file is removed for good.
void tst_Files::volumeTrash()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, trash);
    QFETCH(Disposal, disposal);
    const QByteArray top = join(m_top, "volume");
    Tmpfs volume(top, "size=1m,mode=0755");
    if (!volume.mounted())
        QSKIP("A second volume needs a tmpfs, which only root can mount");
    const QByteArray uid = QByteArray::number(getuid());
    // A byte that is not UTF-8, a blank and a hash, so that the relative path in the info file has
    // something to encode.
    const QByteArray name("\xFC"
                          "ber #1.bmp");
    QVERIFY(mkdir(join(top, "sub").constData(), 0755) == 0);
    const QByteArray path = join(top, "sub/" + name);
    QVERIFY(writeBytes(path, "picture"));
    if (setup == "sticky .Trash" || setup == ".Trash") {
        QVERIFY(mkdir(join(top, ".Trash").constData(), 0777) == 0);
        // mkdir() is subject to the umask, so the mode is set again. The sticky bit alone
        // separates the two rows: 01777 is used as a shared trash, 0777 is passed over.
        QVERIFY(chmod(join(top, ".Trash").constData(), setup == ".Trash" ? 0777 : 01777) == 0);
    } else if (setup == "symlink .Trash") {
        // The folder behind the link has the right mode, sticky bit included, so being a link is
        // the only thing that can rule it out.
        QVERIFY(mkdir(join(top, "elsewhere").constData(), 01777) == 0);
        QVERIFY(chmod(join(top, "elsewhere").constData(), 01777) == 0);
        QVERIFY(symlink("elsewhere", join(top, ".Trash").constData()) == 0);
    } else if (setup == "file .Trash-uid") {
        QVERIFY(writeBytes(join(top, ".Trash-" + uid), "not a folder"));
    } else if (setup == "foreign .Trash-uid") {
        QVERIFY(mkdir(join(top, ".Trash-" + uid).constData(), 0700) == 0);
        QVERIFY(chown(join(top, ".Trash-" + uid).constData(), OtherUser, OtherUser) == 0);
    } else if (setup == "read-only") {
        // Only now, as everything above had to be written first.
        QVERIFY(volume.makeReadOnly());
    }
    // The user's own folder on a volume whose top only root may write: no trash can be made.
    std::optional<AsOtherUser> otherUser;
    if (setup == "unwritable top") {
        QVERIFY(chmod(m_top.constData(), 0755) == 0);
        // The other user owns the picture's folder and so may delete from it, but cannot create a
        // trash at the top, which stays with mode 0755.
        QVERIFY(chown(join(top, "sub").constData(), OtherUser, OtherUser) == 0);
        otherUser.emplace();
        QVERIFY2(otherUser->ok(), "could not change to another user");
    }

    QString reason;
    QCOMPARE(files::moveToTrash(files::pathFromNative(path), &reason), disposal);
    otherUser.reset();
    // The file is gone after both Trashed and Removed, and still there only after Failed.
    QCOMPARE(readBytes(path).has_value(), disposal == Disposal::Failed);
    if (disposal == Disposal::Failed)
        QCOMPARE(reason, qt_error_string(EROFS));
    QVERIFY(fixtures::entriesOf(join(m_top, "data")).isEmpty()); // the home trash is not used
    if (trash.isEmpty()) {
        QVERIFY(fixtures::entriesOf(join(top, ".Trash-" + uid + "/files")).isEmpty());
        return;
    }
    QCOMPARE(modeOf(join(top, trash)), mode_t(0700));
    const QList<TrashEntry> entries = trashEntries(join(top, trash));
    QCOMPARE(entries.size(), 1);
    // Relative to the top of the volume, so the entry stays right wherever the volume is mounted
    // next.
    QCOMPARE(entries.at(0).path, "sub/" + name);
    QCOMPARE(entries.at(0).content, QByteArray("picture"));
}

// A folder of the home volume shown elsewhere by a bind mount is a mount of its own, from which
// no rename reaches the home trash: its file goes to the trash at the top of that mount.
void tst_Files::trashOnBindMount()
{
    const QByteArray real = join(m_top, "real");
    QVERIFY(mkdir(real.constData(), 0755) == 0);
    const QByteArray top = join(m_top, "bound");
    // Both paths show the same file system with the same device number, so comparing devices would
    // not tell the two mounts apart.
    fixtures::BindMount bound(real, top);
    if (!bound.mounted())
        QSKIP("A bind mount needs root");
    const QByteArray path = join(top, "pic.bmp");
    QVERIFY(writeBytes(path, "picture"));

    QString reason;
    QCOMPARE(files::moveToTrash(files::pathFromNative(path), &reason), Disposal::Trashed);
    QCOMPARE(readBytes(path).has_value(), false);
    QVERIFY(fixtures::entriesOf(join(m_top, "data")).isEmpty());
    const QList<TrashEntry> entries =
        trashEntries(join(top, ".Trash-" + QByteArray::number(getuid())));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).path, QByteArray("pic.bmp"));
    QCOMPARE(entries.at(0).content, QByteArray("picture"));
}

void tst_Files::trashThatCannotTakeTheFile_data()
{
    QTest::addColumn<bool>("homeVolume"); // the file on the home trash's volume, or on another
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("error");
    QTest::newRow("home trash on a full volume") << true << "full" << ENOSPC;
    QTest::newRow("home trash not yet made, full volume") << true << "full, no trash" << ENOSPC;
    QTest::newRow("home trash refuses writing") << true << "read-only info" << EACCES;
    QTest::newRow("volume trash on a full volume") << false << "full" << ENOSPC;
    QTest::newRow("volume trash not yet made, full volume") << false << "full, no trash" << ENOSPC;
    QTest::newRow("shared volume trash on a full volume") << false << "full, shared" << ENOSPC;
    QTest::newRow("volume without inodes left") << false << "no inodes, no trash" << ENOSPC;
    QTest::newRow("volume trash refuses writing") << false << "read-only info" << EACCES;
}

// A trash that is there, or could be made but for the room, and cannot take the file fails the
// delete: the file stays byte for byte, the reason is the system's, and the trash keeps no part
// of an entry. Only a volume with no trash the user may have removes the file for good.
void tst_Files::trashThatCannotTakeTheFile()
{
    QFETCH(bool, homeVolume);
    QFETCH(QString, setup);
    QFETCH(int, error);
    const QByteArray top = join(m_top, "volume");
    // Sixteen inodes or 64 KiB, little enough for fill() to use up at once.
    Tmpfs volume(
        top, setup.startsWith("no inodes") ? "nr_inodes=16,mode=0755" : "size=64k,mode=0755");
    if (!volume.mounted())
        QSKIP("A small volume needs a tmpfs, which only root can mount");
    const bool otherUser = setup == "read-only info";
    // The trash has to belong to whoever does the deleting: the other user in the rows about
    // permissions, the running user elsewhere.
    const uid_t owner = otherUser ? OtherUser : geteuid();
    const QByteArray uid = QByteArray::number(owner);
    QVERIFY(chmod(m_top.constData(), 0755) == 0);

    QByteArray trash;
    if (homeVolume) {
        QVERIFY(mkdir(join(top, "data").constData(), 0700) == 0);
        QVERIFY(chown(join(top, "data").constData(), owner, owner) == 0);
        // Moves the home trash onto the small volume, so that the file and the trash share it.
        // init() sets the variable anew for the next row.
        qputenv("XDG_DATA_HOME", join(top, "data"));
        trash = join(top, "data/Trash");
    } else if (setup.endsWith("shared")) {
        QVERIFY(mkdir(join(top, ".Trash").constData(), 01777) == 0);
        QVERIFY(chmod(join(top, ".Trash").constData(), 01777) == 0);
        trash = join(top, ".Trash/" + uid);
    } else {
        trash = join(top, ".Trash-" + uid);
    }
    // In the rows without a trash nothing is made here, and moveToTrash() itself runs into the
    // missing room when it tries.
    if (!setup.endsWith("no trash")) {
        // The trash comes first in the list, as the other two are made inside it.
        for (const QByteArray &folder : {trash, join(trash, "files"), join(trash, "info")}) {
            QVERIFY(mkdir(folder.constData(), 0700) == 0);
            QVERIFY(chown(folder.constData(), owner, owner) == 0);
        }
    }
    const QByteArray sub = join(top, "sub");
    QVERIFY(mkdir(sub.constData(), 0755) == 0);
    // Taking a file out of a folder needs write permission on the folder, so the picture's folder
    // must not be what refuses.
    QVERIFY(chown(sub.constData(), owner, owner) == 0);
    const QByteArray path = join(sub, "pic.bmp");
    // Written before the volume is filled, as there would be no room for it afterwards.
    QVERIFY(writeBytes(path, "picture"));
    if (setup.startsWith("full") || setup.startsWith("no inodes"))
        fill(top, setup.startsWith("no inodes"));
    std::optional<AsOtherUser> other;
    if (otherUser) {
        // The owner can still list and enter info/ but not create a file in it, so the entry fails
        // at its info file.
        QVERIFY(chmod(join(trash, "info").constData(), 0500) == 0);
        other.emplace();
        QVERIFY2(other->ok(), "could not change to another user");
    }

    QString reason;
    const Disposal disposal = files::moveToTrash(files::pathFromNative(path), &reason);
    other.reset();
    QCOMPARE(disposal, Disposal::Failed);
    QCOMPARE(reason, qt_error_string(error));
    QCOMPARE(contentOf(path), QByteArray("picture"));
    // Both halves are checked, since an info file without its file, or the reverse, would be a
    // broken entry.
    QCOMPARE(fixtures::entriesOf(join(trash, "info")), QList<QByteArray>());
    QCOMPARE(fixtures::entriesOf(join(trash, "files")), QList<QByteArray>());
    if (!homeVolume)
        QVERIFY(fixtures::entriesOf(join(m_top, "data")).isEmpty()); // the home trash is not used
}

void tst_Files::listKeepsNames_data()
{
    addNames();
}

void tst_Files::listKeepsNames()
{
    QFETCH(QByteArray, name);
    QVERIFY(writeBytes(join(m_top, name), "picture"));
    const QString folder = files::pathFromNative(m_top);
    // A listing that failed would count as an empty one here and so not match.
    QCOMPARE(files::listFiles(folder).value_or(QStringList()),
        QStringList({files::pathFromNative(name)}));
    QCOMPARE(files::listFolders(folder).value_or(QStringList()), QStringList({"data"}));
}

// Regular files, and links to them, sorted without regard to case; folders the same; nothing
// hidden, nothing else.
void tst_Files::listFilesAndFolders()
{
    for (const char *name : {"b.bmp", "a.bmp", "C.bmp", "A.bmp", ".hidden.bmp"})
        QVERIFY(writeBytes(join(m_top, name), "picture"));
    for (const char *name : {"Zoo", "album", ".cache"})
        QVERIFY(mkdir(join(m_top, name).constData(), 0755) == 0);
    QVERIFY(mkfifo(join(m_top, "pipe").constData(), 0644) == 0);
    QVERIFY(symlink("b.bmp", join(m_top, "link.bmp").constData()) == 0);
    QVERIFY(symlink("album", join(m_top, "link to album").constData()) == 0);
    // A link that leads nowhere is neither a file nor a folder and belongs in neither list, like
    // the FIFO.
    QVERIFY(symlink("nowhere", join(m_top, "dangling.bmp").constData()) == 0);

    const QString folder = files::pathFromNative(m_top);
    QString reason;
    // Plain byte order would put C.bmp before a.bmp. Names that differ only in case still have a
    // fixed order, the capital first.
    QCOMPARE(files::listFiles(folder, &reason).value_or(QStringList()),
        QStringList({"A.bmp", "a.bmp", "b.bmp", "C.bmp", "link.bmp"}));
    QCOMPARE(files::listFolders(folder, &reason).value_or(QStringList()),
        QStringList({"album", "data", "link to album", "Zoo"}));
}

void tst_Files::listFailure_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("error");
    QTest::newRow("no such folder") << "missing" << ENOENT;
    QTest::newRow("a file") << "file" << ENOTDIR;
    QTest::newRow("unreadable folder") << "unreadable" << EACCES;
}

void tst_Files::listFailure()
{
    QFETCH(QString, setup);
    QFETCH(int, error);
    const QByteArray path = join(m_top, "pictures");
    std::optional<AsOtherUser> otherUser;
    // A folder of mode 0 could not be emptied by cleanup() unless root runs it. In the row without
    // a folder the call simply fails.
    auto restore = qScopeGuard([&] { chmod(path.constData(), 0755); });
    if (setup == "file") {
        QVERIFY(writeBytes(path, "picture"));
    } else if (setup == "unreadable") {
        QVERIFY(mkdir(path.constData(), 0755) == 0);
        QVERIFY(writeBytes(join(path, "pic.bmp"), "picture"));
        QVERIFY(chmod(m_top.constData(), 0755) == 0);
        // Mode 0 comes after the picture is written inside, and before the switch to the user it
        // is meant to stop.
        QVERIFY(chmod(path.constData(), 0) == 0);
        otherUser.emplace();
        QVERIFY2(otherUser->ok(), "could not change to another user");
    }
    const QString folder = files::pathFromNative(path);
    QString fileReason, folderReason;
    // The variable has the name of the namespace, yet the next line still compiles, because a name
    // in front of :: is never looked up as a variable.
    const std::optional<QStringList> files = files::listFiles(folder, &fileReason);
    const std::optional<QStringList> folders = files::listFolders(folder, &folderReason);
    otherUser.reset();
    // A folder that cannot be read gives no list at all, which a caller can tell from the empty
    // list of an empty folder.
    QVERIFY(!files);
    QVERIFY(!folders);
    QCOMPARE(fileReason, qt_error_string(error));
    QCOMPARE(folderReason, qt_error_string(error));
}

QTEST_GUILESS_MAIN(tst_Files)
#include "tst_files.moc"
