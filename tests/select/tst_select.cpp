// The Multiple File Select dialog: its filter entries and patterns, the volume, folder and file
// lists, selection, OK and Cancel, its lifecycle, and folders that are slow or cannot be read.
#include <memory>

#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QMdiArea>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItemIterator>
#include <QWindow>

#include "pictures/Engine.h"
#include "app/MDIForm1.h"
#include "platform/FileFilter.h"
#include "files/NativeFile.h"
#include "files/NativePath.h"
#include "files/FolderPath.h"
#include "select/FileSelectDlg.h"
#include "select/Volumes.h"
#include "tests/support/EventCounter.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ModalScript.h"
#include "tests/support/ThreadShim.h"
#include "tests/support/Windows.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"

using fileselect::FolderAccess;
using fixtures::writeFile;
using fixtures::writePicture;

namespace {

// A name that is not valid UTF-8, as the file list keeps it.
QString notUtf8(const QByteArray &bytes)
{
    // The file list hands out such a name in this form, while the text it shows has U+FFFD in
    // place of each undecodable byte. Expected values must be built here to compare equal with
    // entry() or with a recorded path.
    return files::pathFromNative(bytes);
}

// Holds the reads of one folder until the test lets them go.
struct Gate
{
    // Set before the folder readers are handed to a dialog and left alone afterwards, since reads
    // on other threads compare against it. Reads of other folders pass straight through.
    QString folder;
    // Starts with no permits, so the first read of the folder blocks. Each release() lets one read
    // go on, and a permit released early waits for the read that comes later.
    QSemaphore open;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and cleanup() after every data
// row. The folders on disk are built once and shared by all tests, so a test that adds or removes
// a file there affects the ones after it, while dialogs and main windows are made anew for each
// row.
class tst_Select : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    // First, before any worker thread of the dialog's is there.
    void readingWithoutThreads();
    // From here on each test may leave pooled worker threads idle behind it.
    void design();
    void patterns_data();
    void patterns();
    void folderPaths_data();
    void folderPaths();
    void volumes_data();
    void volumes();
    void volumeOf_data();
    void volumeOf();

    void filterEntries_data();
    void filterEntries();
    void folderTree();
    void driveChange_data();
    void driveChange();
    void unreadableFolders();
    void selection_data();
    void selection();
    void allFiles_data();
    void allFiles();
    void joiningAtRoot();
    void keys_data();
    void keys();
    void slowFolder();

    void okOpens_data();
    void okOpens();
    void cancelKeepsEverything();
    void closeButtonDiscards();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The dialog on its own, shown without modality; what it opens is recorded.
    FileSelectDlg *makeDialog(FolderAccess access = fileselect::systemFolders());
    // Runs the event loop until neither list is waiting for a folder, and returns at once if none
    // is. It gives false on a timeout instead of failing by itself, because QVERIFY in a helper
    // returns from the helper and not from the test; callers wrap the call in QVERIFY.
    static bool settled(const FileSelectDlg &dialog)
    {
        return QTest::qWaitFor([&] { return !dialog.isReading(); });
    }
    static QStringList entries(const FileSelectDlg &dialog);
    static QList<int> selected(const FileSelectDlg &dialog);
    static void clickEntry(FileSelectDlg &dialog, int index, Qt::KeyboardModifiers modifiers);
    static void clickFolder(FileSelectDlg &dialog, const QString &folder);
    // Runs act while the dialog that trigger shows is up.
    void whileShown(QAction *trigger, const std::function<void(FileSelectDlg &)> &act);
    QAction *mainItem() const
    {
        return fixtures::mainMenuItem(*m_main, "mFileMultipleOpen");
    }

    // Removes the whole tree when the test object is destroyed, except for names it cannot handle;
    // see cleanupTestCase().
    QTemporaryDir m_dir;
    // The current folder from before the tests, put back so that the process does not sit in a
    // folder that is about to be removed.
    QString m_startFolder;
    QString m_pictures;
    // Owns the dialog made by makeDialog(). Dialogs shown through the main window are not held
    // here.
    std::unique_ptr<FileSelectDlg> m_dialog;
    // Full paths in the order the dialog asked for them. Filled by the callback given in
    // makeDialog(), so it stays empty in tests that go through the main window.
    QStringList m_opened;
    // Shared, because a read held on a worker thread can outlast both the dialog and the test that
    // started it. It is a member so that cleanup() can reach it after a failed check has left the
    // test early.
    std::shared_ptr<Gate> m_gate;
    // Handed to each main window by the tests; it lives as long as the test object and so outlasts
    // them.
    pictures::Engine m_engine;
    // Owned here and deleted in cleanup(). Null in tests that use the dialog on its own.
    MDIForm1 *m_main = nullptr;
};

void tst_Select::initTestCase()
{
    // Comes first because filePath() gives an empty string for a temporary folder that could not
    // be made, and the paths below would then point elsewhere.
    QVERIFY(m_dir.isValid());
    // The folder the dialog starts in is the program's current folder.
    m_pictures = path("pictures");
    // mkpath() makes m_pictures itself on the way. The name of this folder matches the picture
    // patterns, so a list that went by name alone would take it for a file.
    QVERIFY(QDir().mkpath(m_pictures + "/folder.jpg"));
    QVERIFY(QDir().mkpath(m_pictures + "/sub"));
    QVERIFY(QDir().mkpath(m_pictures + "/.hidden folder"));
    // Upper and lower case are mixed on purpose: a case-sensitive sort would put B.BMP before
    // a.bmp, and a case-sensitive pattern would leave it out.
    for (const char *name : {"a.bmp", "B.BMP", ".hidden.bmp"})
        writePicture(m_pictures + '/' + name, QSize(20, 10), "bmp");
    writePicture(m_pictures + "/c.ico", QSize(16, 16), "ico");
    writePicture(m_pictures + "/d.gif", QSize(12, 8), "gif");
    writePicture(m_pictures + "/E.GIF", QSize(12, 8), "gif");
    writePicture(m_pictures + "/f.jpg", QSize(24, 16), "jpeg");
    writePicture(m_pictures + "/g.jpeg", QSize(24, 16), "jpeg");
    writePicture(m_pictures + "/h.png", QSize(24, 16), "png");
    writePicture(m_pictures + "/sub/x.bmp", QSize(30, 20), "bmp");

    QVERIFY(QDir().mkpath(path("names")));
    writePicture(path("names/my pic.bmp"), QSize(20, 10), "bmp");
    writePicture(path("names/-dash.gif"), QSize(12, 8), "gif");
    writePicture(path("names/Ünïcödé.jpg"), QSize(24, 16), "jpeg");
    // Plain text under a picture's name: the pattern lists it, but opening it fails, which
    // okOpens() relies on.
    writeFile(path("names/notes.bmp"), "no picture\n");
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this name is put together as native
    // bytes. The picture is first written under an ordinary name and then renamed with the system
    // call, which takes the bytes as they are.
    const QByteArray odd = files::pathToNative(path("names/x")) + "\xFF\xFE.bmp";
    writePicture(path("names/tmp.bmp"), QSize(10, 10), "bmp");
    QCOMPARE(::rename(QFile::encodeName(path("names/tmp.bmp")).constData(), odd.constData()), 0);

    // Kept apart from the other folders because okOpens() deletes b.bmp from it for good.
    QVERIFY(QDir().mkpath(path("vanishing")));
    for (const char *name : {"a.bmp", "b.bmp", "c.bmp"})
        writePicture(path("vanishing/") + name, QSize(20, 10), "bmp");
    QVERIFY(QDir().mkpath(path("empty")));
    QVERIFY(QDir().mkpath(path("volume")));
    writePicture(path("volume/v.bmp"), QSize(20, 10), "bmp");

    // Must be read before setCurrent() on the next line. The dialogs start in m_pictures from then
    // on, which most expected paths and the count of seven files depend on.
    m_startFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_pictures));
}

void tst_Select::cleanupTestCase()
{
    QDir::setCurrent(m_startFolder);
    // QTemporaryDir cannot remove a name that is not valid UTF-8.
    ::unlink((files::pathToNative(path("names/x")) + "\xFF\xFE.bmp").constData());
}

void tst_Select::cleanup()
{
    // A worker still held at a gate is let go, whatever the test left behind.
    if (m_gate)
        m_gate->open.release(100);
    // Drops just the test's share. A worker that is still running holds its own, so the semaphore
    // stays valid under it.
    m_gate.reset();
    m_dialog.reset();
    delete m_main;
    m_main = nullptr;
    m_opened.clear();
    // Hidden windows are in this list too, so a dialog that was merely hidden and not destroyed
    // with its main window fails here, in the test that left it, rather than disturbing the next
    // one.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

FileSelectDlg *tst_Select::makeDialog(FolderAccess access)
{
    // The new dialog is complete before the assignment destroys the previous one. A reference from
    // an earlier call in the same test is therefore dangling once this returns.
    m_dialog = std::make_unique<FileSelectDlg>(
        [this](const QString &file) {
            // Nothing is opened: the path is recorded and 0 returned, the value
            // Module1::OpenPictureFile gives for success.
            m_opened.append(file);
            return qint16(0);
        },
        std::move(access));
    m_dialog->show();
    return m_dialog.get();
}

QStringList tst_Select::entries(const FileSelectDlg &dialog)
{
    // Reads the names the list keeps, not the item texts, since the two differ for a name that is
    // not valid UTF-8.
    QStringList names;
    for (int i = 0; i < dialog.File1->listCount(); ++i)
        names.append(dialog.File1->entry(i));
    return names;
}

QList<int> tst_Select::selected(const FileSelectDlg &dialog)
{
    // Walks the rows from the top, so the indexes come out ascending whatever order they were
    // picked in, and expected lists can be written that way.
    QList<int> indexes;
    for (int i = 0; i < dialog.File1->listCount(); ++i) {
        if (dialog.File1->isEntrySelected(i))
            indexes.append(i);
    }
    return indexes;
}

void tst_Select::clickEntry(FileSelectDlg &dialog, int index, Qt::KeyboardModifiers modifiers)
{
    // Scrolling comes first because the rectangle of a row out of view lies outside the viewport,
    // and the click would miss it. The click goes to the viewport, as that is the widget that gets
    // an item view's mouse events and the one the rectangle is relative to.
    QListWidgetItem *item = dialog.File1->item(index);
    dialog.File1->scrollToItem(item);
    QTest::mouseClick(dialog.File1->viewport(), Qt::LeftButton, modifiers,
        dialog.File1->visualItemRect(item).center());
}

void tst_Select::clickFolder(FileSelectDlg &dialog, const QString &folder)
{
    // Looks through all levels of the tree for the full path kept with the item, since the text is
    // just the last part of it. Only folders the tree shows at the moment can be clicked:
    // ancestors of the current folder and its visible subfolders.
    for (QTreeWidgetItemIterator it(dialog.Dir1); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toString() == folder) {
            dialog.Dir1->scrollToItem(*it);
            QTest::mouseClick(dialog.Dir1->viewport(), Qt::LeftButton, {},
                dialog.Dir1->visualItemRect(*it).center());
            // Leaves straight after the click, which can change the tree the iterator is walking.
            return;
        }
    }
    // Marks the test as failed but returns from this helper alone; the caller carries on with its
    // next line.
    QFAIL(qPrintable("no folder " + folder + " in the tree"));
}

void tst_Select::whileShown(QAction *trigger, const std::function<void(FileSelectDlg &)> &act)
{
    // The script is set up before the trigger, because trigger() does not come back until the
    // modal dialog has ended. The act has to end the showing itself, by OK, Cancel or close.
    const fixtures::ModalScript script([&] {
        FileSelectDlg *dialog = m_main->fileSelectDlg().loaded();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), dialog);
        // The first listing must be finished, or it could arrive in the middle of act and replace
        // what act has set.
        QVERIFY(settled(*dialog));
        act(*dialog);
    });
    trigger->trigger();
    // Without this a dialog that did not come up would pass unnoticed, as none of the checks
    // inside the script would have run.
    QVERIFY(script.ran());
    QVERIFY(!script.timedOut());
}

// When the system gives no thread, the folders are read here, and listed as ever.
void tst_Select::readingWithoutThreads()
{
    // The count is compared with its value from before, so the check below holds whatever was
    // refused earlier.
    const int refusedBefore = threadshim::refusedStarts();
    threadshim::refuseOwnThreads(true);
    // A failed QVERIFY returns at once; the guard lifts the refusal on that path too, so that
    // later tests get their threads.
    const auto allowed = qScopeGuard([] { threadshim::refuseOwnThreads(false); });
    FileSelectDlg &dialog = *makeDialog();
    QVERIFY(settled(dialog));
    // Shows that the dialog did ask for a thread and was refused; otherwise the test would pass by
    // way of an ordinary background read.
    QVERIFY(threadshim::refusedStarts() > refusedBefore);
    QCOMPARE(dialog.Dir1->path(), m_pictures);
    QCOMPARE(dialog.Dir1->topLevelItem(0)->text(0), QStringLiteral("/"));
    QCOMPARE(entries(dialog),
        QStringList({"a.bmp", "B.BMP", "c.ico", "d.gif", "E.GIF", "f.jpg", "g.jpeg"}));
    // A second folder, to show that reading without a thread works for a move by the user as well
    // as for the first listing.
    clickFolder(dialog, m_pictures + "/sub");
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.File1->path(), m_pictures + "/sub");
    QCOMPARE(entries(dialog), QStringList {"x.bmp"});
}

void tst_Select::design()
{
    FileSelectDlg &dialog = *makeDialog();
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Multiple File Select"));
    QCOMPARE(dialog.parentWidget(), nullptr); // no owner window
    // 6750 x 2940 twips at 15 twips a pixel, and not resizable.
    QCOMPARE(dialog.size(), QSize(450, 196));
    // Equal minimum and maximum sizes are what makes the window fixed.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(
        !(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    // The order here is the Tab order, which the focus loop at the end relies on. The names below
    // are matched by index, so both lists must change together.
    const QList<std::pair<QWidget *, QRect>> controls {{dialog.Drive1, QRect(16, 16, 121, 20)},
        {dialog.Dir1, QRect(16, 48, 121, 132)}, {dialog.File1, QRect(152, 16, 185, 138)},
        {dialog.Command1, QRect(352, 16, 81, 25)}, {dialog.Command2, QRect(352, 48, 81, 25)},
        {dialog.Command3, QRect(352, 160, 81, 25)}, {dialog.Combo1, QRect(152, 160, 185, 20)}};
    const QStringList names {
        "Drive1", "Dir1", "File1", "Command1", "Command2", "Command3", "Combo1"};
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QCOMPARE(controls[i].first->objectName(), names[i]);
        QCOMPARE(controls[i].first->geometry(), controls[i].second);
    }
    QCOMPARE(dialog.Command1->text(), QStringLiteral("&OK"));
    QVERIFY(dialog.Command1->isDefault());
    QCOMPARE(dialog.Command2->text(), QStringLiteral("&Cancel"));
    QCOMPARE(dialog.Command3->text(), QStringLiteral("&All files"));
    QCOMPARE(dialog.File1->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(!dialog.Combo1->isEditable());
    QStringList texts;
    for (int i = 0; i < dialog.Combo1->count(); ++i)
        texts.append(dialog.Combo1->itemText(i));
    // Each text ends in its pattern, from the first asterisk on. filterEntries() checks that the
    // blank in "*.jpg; *.jpeg" is still there in the pattern the list is given.
    QCOMPARE(texts,
        QStringList({"Picture *.bmp;*.ico;*.gif;*.jpg;*.jpeg", "Bitmap  *.bmp;*.ico",
            "GIF     *.gif", "JPEG    *.jpg; *.jpeg"}));
    QCOMPARE(dialog.Combo1->currentIndex(), 0);
    // This dialog reads the volumes of the machine it runs on, so only the first entry, the root,
    // can be known here.
    QCOMPARE(dialog.Drive1->itemData(0).toString(), QStringLiteral("/"));

    // Drive1 has the focus at first, and Tab follows the table's order round.
    dialog.activateWindow();
    // A widget gets keyboard focus only in the active window, so the checks on focusWidget() would
    // fail before this.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), dialog.Drive1);
    // With seven controls, i runs from 1 to 7. The first six Tabs go from Dir1 to Combo1, and for
    // the seventh 7 % 7 = 0 expects Drive1 again.
    for (qsizetype i = 1; i <= controls.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), controls[i % controls.size()].first);
    }
}

void tst_Select::patterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");

    // The same pattern as the dialog's Picture entry, so these two rows cover the filter it starts
    // with.
    const QString pictures = "*.bmp;*.ico;*.gif;*.jpg;*.jpeg";
    QTest::newRow("upper-case extension") << pictures << "A.BMP" << true;
    QTest::newRow("another kind") << pictures << "a.png" << false;
    // The pattern has to cover the whole name, not a part of it.
    QTest::newRow("extension inside the name") << "*.gif"
                                               << "a.gif.txt" << false;
    QTest::newRow("the extension alone, no dot") << "*.gif"
                                                 << "gif" << false;
    QTest::newRow("blank after the semicolon") << "*.jpg; *.jpeg"
                                               << "x.JPEG" << true;
    QTest::newRow("blanks in the name") << "*.bmp"
                                        << "my pic.bmp" << true;
    // No pattern means no match at all, not "everything". The next row expects the same when
    // nothing but blanks and semicolons is given.
    QTest::newRow("empty pattern") << ""
                                   << "a.bmp" << false;
    QTest::newRow("only separators") << " ; ;"
                                     << "a.bmp" << false;
    QTest::newRow("not valid UTF-8") << "*.jpg" << notUtf8("x\xFF.jpg") << true;
    QTest::newRow("an undecodable byte is one character") << "?.jpg" << notUtf8("\xFF.jpg") << true;
}

void tst_Select::patterns()
{
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QFETCH(bool, matches);
    const platform::FilePattern compiled(pattern);
    QCOMPARE(compiled.matches(name), matches);
    // "z.txt" matches none of the patterns in the table, so the filtered list holds the tested
    // name alone or is empty. This ties filtered() to the same answer as matches().
    QCOMPARE(compiled.filtered({"z.txt", name}), matches ? QStringList {name} : QStringList());
}

void tst_Select::folderPaths_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("joined"); // with the name "A.BMP"
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QStringList>("ancestry");

    // The root is its own parent, so code climbing the folders has to stop there. Joining must not
    // double its slash.
    QTest::newRow("root") << "/"
                          << "/A.BMP"
                          << "/" << QStringList {"/"};
    // Cutting at the last slash would leave an empty string for the parent here; it has to be "/".
    QTest::newRow("below the root") << "/pics"
                                    << "/pics/A.BMP"
                                    << "/" << QStringList {"/", "/pics"};
    // The ancestry runs from the root down and includes the folder itself, the order in which
    // folderTree() expects the rows of the tree.
    QTest::newRow("deeper") << "/home/ann"
                            << "/home/ann/A.BMP"
                            << "/home" << QStringList {"/", "/home", "/home/ann"};
}

void tst_Select::folderPaths()
{
    QFETCH(QString, folder);
    QFETCH(QString, joined);
    QFETCH(QString, parent);
    QFETCH(QStringList, ancestry);
    QCOMPARE(files::joinPath(folder, QStringLiteral("A.BMP")), joined);
    QCOMPARE(files::parentFolder(folder), parent);
    QCOMPARE(files::ancestry(folder), ancestry);
}

void tst_Select::volumes_data()
{
    QTest::addColumn<QByteArray>("mountInfo");
    QTest::addColumn<QStringList>("volumes");

    // In each line the fourth field is the part of the file system that is mounted, the fifth the
    // place it is mounted at, and the type follows the lone "-". The number of optional fields
    // before that dash varies: one here, none in most rows below, two for the memory stick.
    const QByteArray root = "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n";
    QTest::newRow("root only") << root << QStringList {"/"};
    // Seven more mounts and still a single volume: kernel file systems, the tmpfs on /tmp and the
    // desktop portal under /run do not count as places to browse.
    QTest::newRow("the system's own file systems") << root +
            "22 28 0:21 / /proc rw - proc proc rw\n"
            "23 28 0:22 / /sys rw - sysfs sysfs rw\n"
            "24 28 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
            "27 24 0:25 / /dev/pts rw - devpts devpts rw\n"
            "29 28 0:26 / /tmp rw - tmpfs tmpfs rw\n"
            "33 23 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
            "34 28 0:31 / /run/user/1000/doc rw - fuse.portal portal rw\n"
                                                   << QStringList {"/"};
    // The kernel writes a blank in a mount point as backslash and octal 040, that is 32, which
    // must be turned back to give a usable path. After the root, volumes keep the order of the
    // lines, so /boot comes second here.
    QTest::newRow("a memory stick with a blank in its name, and a disk")
        << root +
            "40 28 8:17 / /media/ann/MY\\040STICK rw,nosuid shared:5 master:2 - vfat /dev/sdb1 "
            "rw\n"
            "41 28 8:1 / /boot rw - ext4 /dev/sda1 rw\n"
        << QStringList {"/", "/media/ann/MY STICK", "/boot"};
    // sshfs counts as a volume while the portal above does not, though both types begin with
    // "fuse.", so the prefix cannot decide it.
    QTest::newRow("network shares") << root +
            "50 28 0:50 / /mnt/nfs rw - nfs4 server:/export rw\n"
            "51 28 0:51 / /mnt/smb rw - cifs //host/share rw\n"
            "52 28 0:52 / /mnt/ssh rw - fuse.sshfs ann@host: rw\n"
                                    << QStringList {"/", "/mnt/nfs", "/mnt/smb", "/mnt/ssh"};
    // Here the fourth field is a folder or file and not "/", so only part of a volume is mounted
    // again, on the same device 254:0 as the root.
    QTest::newRow("bind mounts of a folder or a file") << root +
            "60 28 254:0 /var/lib/x/hosts /etc/hosts rw - ext4 /dev/vda rw\n"
            "61 28 254:0 /srv/pics /home/ann/pics rw - ext4 /dev/vda rw\n"
                                                       << QStringList {"/"};
    // The root comes first in the result although its line is second, and /data appears once for
    // its two lines.
    QTest::newRow("root on an overlay, listed later; a volume mounted twice")
        << QByteArray("41 20 8:1 / /data rw - ext4 /dev/sda1 rw\n"
                      "20 1 0:40 / / rw - overlay overlay rw,lowerdir=/x\n"
                      "42 20 8:1 / /data rw - ext4 /dev/sda1 rw\n")
        << QStringList {"/", "/data"};
    // Neither the line without a dash nor the one with nothing after it names a type; both are
    // skipped, and the good line before them still counts.
    QTest::newRow("lines cut short or empty")
        << root + "garbage\n\n43 28 8:2 / /half rw\n44 28 8:3 / /broken rw -\n"
        << QStringList {"/"};
}

void tst_Select::volumes()
{
    QFETCH(QByteArray, mountInfo);
    QFETCH(QStringList, volumes);
    QCOMPARE(fileselect::volumesFromMountInfo(mountInfo), volumes);
}

void tst_Select::volumeOf_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("volume");

    QTest::newRow("on a volume") << "/media/MY STICK/pics"
                                 << "/media/MY STICK";
    QTest::newRow("the volume's root") << "/media/MY STICK"
                                       << "/media/MY STICK";
    // "/media/MY STICK" is a prefix of this string but not a folder above it. The comparison has
    // to end at a slash, which leaves the root as the volume.
    QTest::newRow("a longer name beside it") << "/media/MY STICKER"
                                             << "/";
    // The root and "/home" contain this folder as well; the deepest volume is the answer.
    QTest::newRow("nested volumes") << "/home/ann/nfs/x"
                                    << "/home/ann/nfs";
    QTest::newRow("the root") << "/"
                              << "/";
}

void tst_Select::volumeOf()
{
    QFETCH(QString, folder);
    QFETCH(QString, volume);
    // The list is the same for all rows, with "/home/ann/nfs" inside "/home" so that more than one
    // volume can fit.
    QCOMPARE(
        fileselect::volumeOf(folder, {"/", "/media/MY STICK", "/home", "/home/ann/nfs"}), volume);
}

void tst_Select::filterEntries_data()
{
    QTest::addColumn<int>("entry"); // -1: as the dialog loads
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("listed");

    const QStringList all {"a.bmp", "B.BMP", "c.ico", "d.gif", "E.GIF", "f.jpg", "g.jpeg"};
    QTest::newRow("as loaded: Picture, with .ico") << -1 << "*.bmp;*.ico;*.gif;*.jpg;*.jpeg" << all;
    QTest::newRow("Picture chosen again") << 0 << "*.bmp;*.ico;*.gif;*.jpg;*.jpeg" << all;
    QTest::newRow("Bitmap") << 1 << "*.bmp;*.ico" << QStringList {"a.bmp", "B.BMP", "c.ico"};
    QTest::newRow("GIF") << 2 << "*.gif" << QStringList {"d.gif", "E.GIF"};
    // The expected pattern keeps its blank, as the entry's text has it; the matching ignores it.
    QTest::newRow("JPEG, blank ignored") << 3 << "*.jpg; *.jpeg" << QStringList {"f.jpg", "g.jpeg"};
}

// Neither the .png, nor the hidden file, nor the subfolder named like a picture is listed.
void tst_Select::filterEntries()
{
    QFETCH(int, entry);
    QFETCH(QString, pattern);
    QFETCH(QStringList, listed);
    FileSelectDlg &dialog = *makeDialog();
    QVERIFY(settled(dialog));
    if (entry >= 0) {
        // Setting the index a combo box already has sends no signal. To choose entry 0 afresh,
        // entry 3 is chosen first; for the others this line sets 0, which is already current, and
        // the change comes from the second call.
        dialog.Combo1->setCurrentIndex(entry == 0 ? 3 : 0);
        QVERIFY(settled(dialog));
        dialog.Combo1->setCurrentIndex(entry);
        QVERIFY(settled(dialog));
    }
    QCOMPARE(dialog.File1->path(), m_pictures);
    QCOMPARE(dialog.File1->pattern(), pattern);
    QCOMPARE(entries(dialog), listed);
    // count() is the number of rows in the widget, so a row that is no entry, such as a note in an
    // empty list, would show up here.
    QCOMPARE(dialog.File1->count(), listed.size());
}

// The ancestors and the visible subfolders; a click or Space moves there, the arrow keys only
// move the highlight, and the file list and the drive follow the folder.
void tst_Select::folderTree()
{
    FileSelectDlg &dialog = *makeDialog();
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.Dir1->path(), m_pictures);
    // The iterator goes down each branch before the next, so the ancestors come first, then the
    // subfolders of the current one. The hidden folder made in initTestCase() is not expected.
    QStringList shown = files::ancestry(m_pictures);
    shown << m_pictures + "/folder.jpg" << m_pictures + "/sub";
    QStringList tree;
    for (QTreeWidgetItemIterator it(dialog.Dir1); *it; ++it)
        tree.append((*it)->data(0, Qt::UserRole).toString());
    QCOMPARE(tree, shown);
    QCOMPARE(dialog.Dir1->currentItem()->text(0), QStringLiteral("pictures"));
    QCOMPARE(dialog.Dir1->topLevelItem(0)->text(0), QStringLiteral("/"));
    QCOMPARE(dialog.Drive1->drive(), QStringLiteral("/"));

    clickFolder(dialog, m_pictures + "/sub");
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.Dir1->path(), m_pictures + "/sub");
    QCOMPARE(dialog.File1->path(), m_pictures + "/sub");
    QCOMPARE(entries(dialog), QStringList {"x.bmp"});

    dialog.Dir1->setFocus();
    // Up from "sub" reaches its parent and not "folder.jpg": once "sub" is current, its siblings
    // are no longer in the tree.
    QTest::keyClick(dialog.Dir1, Qt::Key_Up);
    QVERIFY(settled(dialog));
    // The highlight has moved and the folder has not; currentItem() and path() differ until Space
    // or a click confirms the move.
    QCOMPARE(dialog.Dir1->path(), m_pictures + "/sub");
    QCOMPARE(dialog.Dir1->currentItem()->data(0, Qt::UserRole).toString(), m_pictures);
    QTest::keyClick(dialog.Dir1, Qt::Key_Space);
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.Dir1->path(), m_pictures);
    QCOMPARE(dialog.File1->path(), m_pictures);
    QCOMPARE(dialog.File1->listCount(), 7);

    // What lies in the root differs from machine to machine, so just the path is checked.
    clickFolder(dialog, QStringLiteral("/"));
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.File1->path(), QStringLiteral("/"));
}

void tst_Select::driveChange_data()
{
    QTest::addColumn<bool>("gone"); // unmounted after the list was read
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("moves");

    QTest::newRow("to the root of another volume") << false << true << true;
    QTest::newRow("a volume that has gone") << true << true << false;
    QTest::newRow("a volume that cannot be read") << false << false << false;
}

void tst_Select::driveChange()
{
    QFETCH(bool, gone);
    QFETCH(bool, readable);
    QFETCH(bool, moves);
    const QString volume = path("volume");
    // The dialog keeps its own copy of the access functions, but they share this list, so the test
    // can unmount the volume after the dialog has read it.
    auto mounted = std::make_shared<QStringList>(QStringList {"/", volume});
    FolderAccess access = fileselect::systemFolders();
    access.volumes = [mounted] { return *mounted; };
    // An empty optional stands for a folder that cannot be read, as against an empty list for one
    // without subfolders. The return type is spelled out because the two returns have different
    // types.
    access.folders = [volume, readable](const QString &folder) -> std::optional<QStringList> {
        if (folder == volume && !readable)
            return std::nullopt;
        return files::listFolders(folder);
    };
    FileSelectDlg &dialog = *makeDialog(access);
    QVERIFY(settled(dialog));
    // Moves away from the start folder first. If a refused change wrongly fell back to the
    // program's current folder, it would otherwise look the same as staying put.
    clickFolder(dialog, m_pictures + "/sub");
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.Drive1->drive(), QStringLiteral("/"));
    QCOMPARE(dialog.Drive1->count(), 2);

    // The drive list still shows two entries at this point, so index 1 can be chosen although the
    // volume is no longer mounted.
    if (gone)
        mounted->removeLast();
    dialog.Drive1->setCurrentIndex(1);
    QVERIFY(settled(dialog));
    if (moves) {
        QCOMPARE(dialog.Dir1->path(), volume);
        QCOMPARE(entries(dialog), QStringList {"v.bmp"});
        QCOMPARE(dialog.Drive1->drive(), volume);
        // Back to the volume that holds the program's current folder: to that folder.
        dialog.Drive1->setCurrentIndex(0);
        // The target is "pictures", the program's current folder, and not "pictures/sub", where
        // the dialog was before it left this volume.
        QVERIFY(settled(dialog));
        QCOMPARE(dialog.Dir1->path(), m_pictures);
        QCOMPARE(dialog.File1->listCount(), 7);
    } else {
        QCOMPARE(dialog.Dir1->path(), m_pictures + "/sub");
        QCOMPARE(entries(dialog), QStringList {"x.bmp"});
        QCOMPARE(dialog.Drive1->drive(), QStringLiteral("/"));
        // The volume that has gone also disappears from the list, leaving the root alone; one that
        // just cannot be read stays there to be tried again.
        QCOMPARE(dialog.Drive1->count(), gone ? 1 : 2);
    }
}

// A folder that cannot be read leaves the current one; at Load, the nearest folder above the
// program's current folder that can be read is taken.
void tst_Select::unreadableFolders()
{
    const QString sub = m_pictures + "/sub";
    FolderAccess access = fileselect::systemFolders();
    access.folders = [sub](const QString &folder) -> std::optional<QStringList> {
        if (folder == sub)
            return std::nullopt;
        return files::listFolders(folder);
    };
    FileSelectDlg &dialog = *makeDialog(access);
    QVERIFY(settled(dialog));
    // Picked before the attempt, so that the check on the selection shows the file list was left
    // as it was and not cleared and filled again.
    clickEntry(dialog, 2, {});
    clickFolder(dialog, sub);
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.Dir1->path(), m_pictures);
    // The click put the highlight on "sub"; after the failed read it has to be back on the folder
    // that is still current.
    QCOMPARE(dialog.Dir1->currentItem()->data(0, Qt::UserRole).toString(), m_pictures);
    QCOMPARE(dialog.File1->listCount(), 7);
    QCOMPARE(selected(dialog), QList<int> {2});

    const QString pictures = m_pictures;
    // Changes the test's own copy only. The first dialog was given a copy of its own and goes on
    // using the earlier function.
    access.folders = [pictures](const QString &folder) -> std::optional<QStringList> {
        if (folder == pictures)
            return std::nullopt;
        return files::listFolders(folder);
    };
    FileSelectDlg &started = *makeDialog(access);
    QVERIFY(settled(started));
    // The parent of "pictures" is the first readable folder on the way up. It holds nothing but
    // folders, hence the zero files below.
    QCOMPARE(started.Dir1->path(), m_dir.path());
    QCOMPARE(started.File1->path(), m_dir.path());
    QCOMPARE(started.File1->listCount(), 0);
}

void tst_Select::selection_data()
{
    // Each action is two words: how ("click", "ctrl", "shift" or "key") and what, either the index
    // of an entry to click or the name of a key to press.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QList<int>>("selected");

    QTest::newRow("click selects one") << QStringList {"click 2"} << QList<int> {2};
    QTest::newRow("click clears the others")
        << QStringList {"click 1", "ctrl 3", "click 5"} << QList<int> {5};
    QTest::newRow("ctrl+click adds") << QStringList {"click 1", "ctrl 3"} << QList<int> {1, 3};
    QTest::newRow("ctrl+click removes")
        << QStringList {"click 1", "ctrl 3", "ctrl 1"} << QList<int> {3};
    QTest::newRow("shift+click selects a range")
        << QStringList {"click 1", "shift 4"} << QList<int> {1, 2, 3, 4};
    QTest::newRow("shift+click upwards")
        << QStringList {"click 5", "shift 2"} << QList<int> {2, 3, 4, 5};
    // As everywhere in Qt: the range runs from the last click and keeps what was picked before.
    QTest::newRow("shift+click after ctrl+click")
        << QStringList {"click 0", "ctrl 3", "shift 5"} << QList<int> {0, 3, 4, 5};
    QTest::newRow("Down moves the selection")
        << QStringList {"click 1", "key Down"} << QList<int> {2};
    QTest::newRow("shift+Down extends it")
        << QStringList {"click 1", "shift Down", "shift Down"} << QList<int> {1, 2, 3};
    // From entry 1, two steps with Ctrl move the highlight to 3 and leave the selection alone;
    // Ctrl+Space then adds 3, and 2, which was passed over, stays out.
    QTest::newRow("ctrl+Down and ctrl+Space add one")
        << QStringList {"click 1", "ctrl Down", "ctrl Down", "ctrl Space"} << QList<int> {1, 3};
}

void tst_Select::selection()
{
    QFETCH(QStringList, actions);
    QFETCH(QList<int>, selected);
    FileSelectDlg &dialog = *makeDialog();
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.File1->listCount(), 7);
    for (const QString &action : actions) {
        // "click" and "key" both end up without a modifier; whether the mouse or the keyboard is
        // used depends on the second word being a number.
        const QString how = action.section(' ', 0, 0);
        const QString what = action.section(' ', 1);
        const Qt::KeyboardModifiers modifiers = how == "ctrl" ? Qt::ControlModifier
            : how == "shift"                                  ? Qt::ShiftModifier
                                                              : Qt::NoModifier;
        bool isIndex = false;
        const int index = what.toInt(&isIndex);
        if (isIndex) {
            clickEntry(dialog, index, modifiers);
        } else {
            // Space and Down are the keys the table uses. Any other name would be taken for Space,
            // so a new key needs a case here.
            const Qt::Key key = what == "Down" ? Qt::Key_Down : Qt::Key_Space;
            QTest::keyClick(dialog.File1, key, modifiers);
        }
    }
    // The class name is needed because the fetched column "selected" hides the member function of
    // that name.
    QCOMPARE(tst_Select::selected(dialog), selected);
    QVERIFY(m_opened.isEmpty());
}

void tst_Select::allFiles_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("count");

    QTest::newRow("empty list") << "empty" << 0;
    QTest::newRow("one entry") << "pictures/sub" << 1;
    QTest::newRow("seven entries") << "pictures" << 7;
}

void tst_Select::allFiles()
{
    QFETCH(QString, folder);
    QFETCH(int, count);
    FileSelectDlg &dialog = *makeDialog();
    QVERIFY(settled(dialog));
    // Set directly, because the tree shows the subfolders of the current folder only and "empty"
    // lies beside it, not below.
    dialog.Dir1->setPath(path(folder));
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.File1->listCount(), count);
    // Starting with one entry selected tells selecting all apart from inverting the selection,
    // which would drop entry 0.
    if (count > 0)
        clickEntry(dialog, 0, {});
    QTest::mouseClick(dialog.Command3, Qt::LeftButton);
    QList<int> all;
    for (int i = 0; i < count; ++i)
        all.append(i);
    QCOMPARE(selected(dialog), all);
    QVERIFY(dialog.isVisible());
    QVERIFY(m_opened.isEmpty());
}

// In the root folder a file opens as "/name", never "//name".
void tst_Select::joiningAtRoot()
{
    FolderAccess access = fileselect::systemFolders();
    // Stands in for the root's files only, so the test needs neither a picture in the real root
    // nor the right to write one there.
    access.files = [](const QString &folder) -> std::optional<QStringList> {
        if (folder == QLatin1String("/"))
            return QStringList {"A.BMP"};
        return files::listFiles(folder);
    };
    FileSelectDlg &dialog = *makeDialog(access);
    QVERIFY(settled(dialog));
    // Selects a.bmp in the start folder. The move to the root must leave that pick behind, or it
    // would show up among the opened paths.
    clickEntry(dialog, 0, {});
    clickFolder(dialog, QStringLiteral("/"));
    QVERIFY(settled(dialog));
    QCOMPARE(entries(dialog), QStringList {"A.BMP"});
    clickEntry(dialog, 0, {});
    QTest::mouseClick(dialog.Command1, Qt::LeftButton);
    QCOMPARE(m_opened, QStringList {"/A.BMP"});
}

void tst_Select::keys_data()
{
    // An object name, looked up with findChild() in the test.
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("ok");

    QTest::newRow("Enter in the file list") << "File1" << int(Qt::Key_Return) << true;
    // Qt gives the keypad's Enter a key code of its own, so handling Key_Return alone would fail
    // this row.
    QTest::newRow("keypad Enter in the drive list") << "Drive1" << int(Qt::Key_Enter) << true;
    QTest::newRow("Enter in the folder tree") << "Dir1" << int(Qt::Key_Return) << true;
    QTest::newRow("Enter in the filter list") << "Combo1" << int(Qt::Key_Return) << true;
    QTest::newRow("Esc in the file list") << "File1" << int(Qt::Key_Escape) << false;
    QTest::newRow("Esc in the folder tree") << "Dir1" << int(Qt::Key_Escape) << false;
}

// Enter presses OK, Esc presses Cancel, wherever the focus is but on a button.
void tst_Select::keys()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, ok);
    FileSelectDlg &dialog = *makeDialog();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QVERIFY(settled(dialog));
    // Entries 1 and 3 are B.BMP and d.gif. They are picked before setFocus(), as a click in the
    // list moves the focus there.
    clickEntry(dialog, 1, {});
    clickEntry(dialog, 3, Qt::ControlModifier);
    auto *target = dialog.findChild<QWidget *>(focus);
    target->setFocus();
    QCOMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key));
    QVERIFY(!dialog.isVisible());
    if (ok) {
        QCOMPARE(m_opened, QStringList({m_pictures + "/B.BMP", m_pictures + "/d.gif"}));
        // OK clears the selection, while Cancel below keeps both entries for the next showing.
        QCOMPARE(selected(dialog), QList<int>());
    } else {
        QCOMPARE(m_opened, QStringList());
        QCOMPARE(selected(dialog), QList<int>({1, 3}));
    }
}

// While a folder is slow to read, the dialog goes on taking input; the read that the user has
// moved on from is dropped; a dialog discarded meanwhile is not called back.
void tst_Select::slowFolder()
{
    m_gate = std::make_shared<Gate>();
    m_gate->folder = m_pictures + "/sub";
    FolderAccess access = fileselect::systemFolders();
    // Each copy of this function holds a share of the gate, which is what the counts below go by.
    // A read of the gated folder blocks its worker thread in acquire(); the others go through.
    access.folders = [gate = m_gate](const QString &folder) {
        if (folder == gate->folder)
            gate->open.acquire();
        return files::listFolders(folder);
    };
    FileSelectDlg &dialog = *makeDialog(access);
    QVERIFY(settled(dialog));
    // The test, the access it made and the dialog's folder tree hold the gate; each read under
    // way holds it too, until it has handed its result over.
    const long idle = 3;
    // The first read can still hold its share for a moment after the dialog has its result, so the
    // count is waited for and not simply compared.
    QVERIFY(QTest::qWaitFor([&] { return m_gate.use_count() == idle; }));

    clickFolder(dialog, m_gate->folder);
    // That this line is reached while the gate is closed shows that the click did not wait for the
    // folder.
    QVERIFY(dialog.isReading());
    QCOMPARE(dialog.cursor().shape(), Qt::BusyCursor);
    // The old folder's seven files are still listed and can be selected until the new folder has
    // answered.
    QTest::mouseClick(dialog.Command3, Qt::LeftButton);
    QCOMPARE(selected(dialog).size(), 7);
    dialog.Combo1->setCurrentIndex(2);
    // Waits for the file list alone. Waiting for the whole dialog would time out, as the tree's
    // read is still held at the gate.
    QVERIFY(QTest::qWaitFor([&] { return !dialog.File1->isReading(); }));
    QCOMPARE(entries(dialog), QStringList({"d.gif", "E.GIF"}));
    QVERIFY(dialog.Dir1->isReading());
    // One permit for the one read that is waiting. A surplus would let the next read of this
    // folder through and spoil the steps below.
    m_gate->open.release();
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.Dir1->path(), m_gate->folder);
    QCOMPARE(dialog.File1->path(), m_gate->folder);
    QCOMPARE(dialog.cursor().shape(), Qt::ArrowCursor);

    // Moved on to another folder before the slow one answered.
    clickFolder(dialog, m_pictures);
    QVERIFY(settled(dialog));
    clickFolder(dialog, m_gate->folder);
    // The second click comes while the first read is held. The temporary folder is an ancestor of
    // "pictures" and therefore still in the tree to be clicked.
    clickFolder(dialog, m_dir.path());
    QVERIFY(QTest::qWaitFor([&] { return dialog.Dir1->path() == m_dir.path(); }));
    // Lets the abandoned read finish late. Once the count is back at idle it has handed over its
    // result, and processEvents() gives that result its chance to change the folder, which it must
    // not do.
    m_gate->open.release();
    QVERIFY(QTest::qWaitFor([&] { return m_gate.use_count() == idle; }));
    QCoreApplication::processEvents();
    QVERIFY(settled(dialog));
    QCOMPARE(dialog.Dir1->path(), m_dir.path());

    // Gone before the slow folder answered: the late result is not even posted, so that nothing
    // is posted once the application object has gone either.
    clickFolder(dialog, m_pictures);
    QVERIFY(settled(dialog));
    clickFolder(dialog, m_gate->folder);
    // Must not wait for the worker, which is still blocked: the permit that frees it is released
    // further down.
    m_dialog.reset();
    // A call queued to another thread's object arrives as a MetaCall event, so a late result that
    // was posted after all would be counted here.
    fixtures::EventCounter calls(QEvent::MetaCall);
    qApp->installEventFilter(&calls);
    m_gate->open.release();
    // One share fewer than idle: the dialog's tree has gone, which leaves the test and its access
    // function, 3 - 1 = 2.
    QVERIFY(QTest::qWaitFor([&] { return m_gate.use_count() == idle - 1; }));
    QCoreApplication::processEvents();
    // Deferred deletions are not carried out by processEvents() here, so they are sent explicitly
    // while the filter is still counting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qApp->removeEventFilter(&calls);
    QCOMPARE(calls.count, 0);
}

void tst_Select::okOpens_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QList<int>>("select"); // empty: none; {-1}: All files
    QTest::addColumn<QStringList>("removed"); // between listing and OK
    QTest::addColumn<QStringList>("opened");

    // Listed by name: "-dash.gif", "my pic.bmp", "notes.bmp", "x\xFF\xFE.bmp", "Ünïcödé.jpg".
    const QString odd = notUtf8("x\xFF\xFE.bmp");
    // Index 2 is notes.bmp, the text file. It fails to open, and the entry after it must still be
    // opened.
    QTest::newRow("three selected, the second no picture")
        << "names" << QList<int> {0, 2, 4} << QStringList()
        << QStringList {"-dash.gif", "Ünïcödé.jpg"};
    QTest::newRow("All files: blanks, a leading dash, letters beyond ASCII, not UTF-8")
        << "names" << QList<int> {-1} << QStringList()
        << QStringList {"-dash.gif", "my pic.bmp", odd, "Ünïcödé.jpg"};
    // OK with nothing selected still hides the dialog; it just opens no window.
    QTest::newRow("none selected") << "names" << QList<int>() << QStringList() << QStringList();
    // The deletion is permanent and the folder is built once, so a second row on "vanishing" would
    // no longer find b.bmp.
    QTest::newRow("a file gone between listing and OK")
        << "vanishing" << QList<int> {-1} << QStringList {"b.bmp"}
        << QStringList {"a.bmp", "c.bmp"};
}

// OK hides the dialog, opens each selected entry in list order in a window of its own, skips
// what does not open without a word, and leaves no entry selected.
void tst_Select::okOpens()
{
    QFETCH(QString, folder);
    QFETCH(QList<int>, select);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, opened);
    m_main = new MDIForm1(m_engine);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main));

    whileShown(mainItem(), [&](FileSelectDlg &dialog) {
        dialog.Dir1->setPath(path(folder));
        QVERIFY(settled(dialog));
        if (folder == "names") {
            QCOMPARE(dialog.File1->listCount(), 5);
            // Each of the two undecodable bytes is shown as one U+FFFD. The path that opens the
            // file still has the original bytes, which the captions confirm for the row that opens
            // all files.
            QCOMPARE(dialog.File1->item(3)->text(), QStringLiteral("x\uFFFD\uFFFD.bmp"));
        }
        // Ctrl is held for the first click as well, so that each click adds an entry and none
        // clears the ones before. An empty list runs no click at all.
        for (int index : select) {
            if (index < 0)
                QTest::mouseClick(dialog.Command3, Qt::LeftButton);
            else
                clickEntry(dialog, index, Qt::ControlModifier);
        }
        // Deleted after the entries were listed and selected, so that OK is given a path that no
        // longer exists.
        for (const QString &name : removed)
            QVERIFY(QFile::remove(path(folder + '/' + name)));
        QTest::mouseClick(dialog.Command1, Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    });
    // The windows are collected only after all openings have finished, as OK has already returned
    // control by then.
    QVERIFY(fixtures::openingsDone(*m_main));
    QStringList captions;
    for (Form1 *form : fixtures::pictureWindows(*m_main))
        captions.append(form->Caption());
    QStringList expected;
    for (const QString &name : opened)
        expected.append(files::joinPath(path(folder), name));
    // Compares whole paths in order, which covers which files opened, their sequence, and that
    // nothing else did.
    QCOMPARE(captions, expected);
    // After OK the dialog is hidden but still loaded, unlike after the title bar's close button;
    // see closeButtonDiscards().
    FileSelectDlg *dialog = m_main->fileSelectDlg().loaded();
    QVERIFY(dialog && !dialog->isVisible());
    QCOMPARE(selected(*dialog), QList<int>());
}

// Cancel only hides: the next showing, from the other menu bar, has the same folder, entry,
// list (not read again) and selection, four filter entries still, and the same place.
void tst_Select::cancelKeepsEverything()
{
    m_main = new MDIForm1(m_engine);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main));
    // Opens a picture first, because the first showing is started from the menu of a picture
    // window and the second from that of the main window.
    QVERIFY(Module1::OpenPictureFile(*m_main, m_pictures + "/a.bmp") == 0);
    auto *form = qobject_cast<Form1 *>(m_main->ActiveForm());
    QAction *pictureItem = fixtures::pictureMenuItem(form, "mFileMultipleOpen");

    const QString names = path("names");
    const QPoint place(123, 87);
    QStringList listed;
    whileShown(pictureItem, [&](FileSelectDlg &dialog) {
        dialog.Dir1->setPath(names);
        QVERIFY(settled(dialog));
        dialog.Combo1->setCurrentIndex(1);
        QVERIFY(settled(dialog));
        listed = entries(dialog);
        // With the Bitmap filter, "names" lists "my pic.bmp", "notes.bmp" and the name that is not
        // UTF-8; the .gif and .jpg are left out.
        QCOMPARE(listed.size(), 3);
        clickEntry(dialog, 0, {});
        clickEntry(dialog, 2, Qt::ControlModifier);
        // Moved by the user, through the window manager, not by the program.
        dialog.windowHandle()->setFramePosition(place);
        // The window manager answers in its own time, so the position is polled.
        QTRY_COMPARE(dialog.pos(), place);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    });
    QCOMPARE(m_main->workspace()->subWindowList().size(), 1);
    // Matches the Bitmap filter still in force, so it would turn up as a fourth entry if the next
    // showing read the folder again.
    writePicture(names + "/new.bmp", QSize(10, 10), "bmp");
    // Closes the picture window the first showing came from. The dialog has to survive that, and
    // the window count at the end can be zero.
    form->Unload();

    whileShown(mainItem(), [&](FileSelectDlg &dialog) {
        QCOMPARE(dialog.pos(), place);
        QCOMPARE(dialog.Dir1->path(), names);
        QCOMPARE(dialog.File1->path(), names);
        QCOMPARE(dialog.Combo1->count(), 4);
        QCOMPARE(dialog.Combo1->currentIndex(), 1);
        QCOMPARE(entries(dialog), listed);
        QCOMPARE(selected(dialog), QList<int>({0, 2}));
        QTest::mouseClick(dialog.Command2, Qt::LeftButton);
    });
    // The folder is shared with other tests, and okOpens() counts exactly five files in it.
    QVERIFY(QFile::remove(names + "/new.bmp"));
    QCOMPARE(m_main->workspace()->subWindowList().size(), 0);
}

// The title bar's close button ends the showing like Cancel but discards the dialog; the next
// showing makes it afresh.
void tst_Select::closeButtonDiscards()
{
    m_main = new MDIForm1(m_engine);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main));
    QPointer<FileSelectDlg> first;
    whileShown(mainItem(), [&](FileSelectDlg &dialog) {
        // A QPointer turns null when its object is destroyed, so it can be checked after the
        // dialog has gone without touching freed memory.
        first = &dialog;
        // The main window and the dialog. After the close just the main window is left, so the
        // count drops to 1.
        QCOMPARE(m_main->loadedWindows().size(), 2);
        // Folder, filter and selection are all changed from their starting values, so that a
        // dialog kept by mistake would differ from a new one in each check of the second showing.
        dialog.Dir1->setPath(path("names"));
        QVERIFY(settled(dialog));
        dialog.Combo1->setCurrentIndex(2);
        QVERIFY(settled(dialog));
        clickEntry(dialog, 0, {});
        QVERIFY(dialog.close());
    });
    // The deletion may wait for the event loop, so it is polled for and not expected right after
    // the close.
    QTRY_VERIFY(!first);
    QCOMPARE(m_main->fileSelectDlg().loaded(), nullptr);
    QCOMPARE(m_main->loadedWindows().size(), 1);
    QCOMPARE(m_main->workspace()->subWindowList().size(), 0);

    // These are the values of a dialog just made: the first filter entry, the program's current
    // folder with its seven files, and nothing selected.
    whileShown(mainItem(), [&](FileSelectDlg &dialog) {
        QCOMPARE(dialog.Combo1->count(), 4);
        QCOMPARE(dialog.Combo1->currentIndex(), 0);
        QCOMPARE(dialog.Dir1->path(), m_pictures);
        QCOMPARE(dialog.File1->listCount(), 7);
        QCOMPARE(selected(dialog), QList<int>());
    });
}

// Makes a full QApplication, which the widgets need. The .moc file has to be included at the end
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(tst_Select)
#include "tst_select.moc"
