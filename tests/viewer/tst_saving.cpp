// Saving, deleting and the clipboard: bitmaps as written, files kept whole when a save fails,
// the trash, and pictures in and out through the clipboard.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QImageWriter>
#include <QLineEdit>
#include <QMap>
#include <QMdiArea>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "pictures/Engine.h"
#include "app/AboutDlg.h"
#include "app/MDIForm1.h"
#include "pictures/MemoryBudget.h"
#include "pictures/PictureFile.h"
#include "platform/Clipboard.h"
#include "platform/Modal.h"
#include "files/NativePath.h"
#include "platform/PictureBox.h"
#include "platform/StatusBar.h"
#include "platform/WindowGeometry.h"
#include "tests/support/FileSystems.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Windows.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"
#include "viewer/StatusNotice.h"

namespace {

QByteArray native(const QString &path)
{
    return files::pathToNative(path);
}

// The content of a file by its exact name, or a text no test writes when there is none.
QByteArray contentOf(const QString &path)
{
    std::ifstream in(native(path).toStdString(), std::ios::binary);
    if (!in)
        return "<no file>";
    return QByteArray::fromStdString(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

bool writeRaw(const QString &path, const QByteArray &bytes)
{
    std::ofstream out(native(path).toStdString(), std::ios::binary);
    out.write(bytes.constData(), bytes.size());
    return bool(out);
}

// Every entry under folder, hidden ones included, each with its content ("<folder>" for a
// folder, "-> target" for a link): what a failed command must leave exactly as it was.
QMap<QByteArray, QByteArray> snapshot(const QString &folder)
{
    static QMap<QByteArray, QByteArray> *found = nullptr;
    static qsizetype prefix = 0;
    QMap<QByteArray, QByteArray> entries;
    found = &entries;
    prefix = native(folder).size() + 1;
    nftw(
        native(folder).constData(),
        [](const char *path, const struct stat *st, int, FTW *) {
            const QByteArray name = QByteArray(path).mid(prefix);
            if (name.isEmpty())
                return 0;
            if (S_ISDIR(st->st_mode)) {
                found->insert(name, "<folder>");
            } else if (S_ISLNK(st->st_mode)) {
                char target[4096];
                const ssize_t size = readlink(path, target, sizeof target);
                found->insert(name, "-> " + QByteArray(target, qMax<ssize_t>(size, 0)));
            } else {
                found->insert(name, contentOf(files::pathFromNative(path)));
            }
            return 0;
        },
        16, FTW_PHYS);
    return entries;
}

// The names in folder itself, hidden ones included, sorted.
QStringList entriesOf(const QString &folder)
{
    QStringList names;
    for (const QByteArray &name : snapshot(folder).keys()) {
        if (!name.contains('/'))
            names.append(files::pathFromNative(name));
    }
    names.sort();
    return names;
}

quint32 field(const QByteArray &bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}

// A file read strictly as the bitmap Pelorin writes, not by Qt's lenient reader: a Windows
// bitmap with a 40-byte header, 24 bits a pixel, uncompressed, bottom row first, each row padded
// with zeros to 4 bytes. Null, with why, when the file is anything else.
QImage readBitmap(const QByteArray &bytes, QString *why)
{
    const auto fail = [why](const QString &text) {
        *why = text;
        return QImage();
    };
    if (bytes.size() < 54 || !bytes.startsWith("BM"))
        return fail(QStringLiteral("no bitmap header"));
    const int width = int(field(bytes, 18, 4));
    const int height = int(field(bytes, 22, 4));
    const qint64 row = (qint64(width) * 3 + 3) / 4 * 4;
    if (field(bytes, 2, 4) != quint32(bytes.size()) || field(bytes, 10, 4) != 54 ||
        field(bytes, 14, 4) != 40 || width <= 0 || height <= 0 || field(bytes, 26, 2) != 1 ||
        field(bytes, 28, 2) != 24 || field(bytes, 30, 4) != 0 ||
        field(bytes, 34, 4) != quint32(row * height) || bytes.size() != 54 + row * height)
        return fail(
            QStringLiteral("header fields %1").arg(QString::fromLatin1(bytes.left(54).toHex())));
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const char *in = bytes.constData() + 54 + (height - 1 - y) * row;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            out[x] = qRgb(quint8(in[3 * x + 2]), quint8(in[3 * x + 1]), quint8(in[3 * x]));
        for (qint64 pad = width * 3; pad < row; ++pad) {
            if (in[pad] != 0)
                return fail(QStringLiteral("padding of row %1 is not zero").arg(y));
        }
    }
    return image;
}

// A 16 x 8 icon: fully transparent on the left, half transparent in the middle, opaque on the
// right.
QImage translucentIcon()
{
    QImage icon(16, 8, QImage::Format_ARGB32);
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const int alpha = x < 5 ? 0 : x < 11 ? 128 : 255;
            icon.setPixel(x, y, qRgba(x * 16, 255 - y * 30, 90, alpha));
        }
    }
    return icon;
}

// Holds the copies' decodes back until it opens, and tells on which threads they ran.
class HeldDecodes
{
public:
    void open()
    {
        const std::lock_guard lock(m_lock);
        m_open = true;
        m_opened.notify_all();
    }
    int started()
    {
        const std::lock_guard lock(m_lock);
        return m_started;
    }
    int ended()
    {
        const std::lock_guard lock(m_lock);
        return m_ended;
    }
    bool anyOnInterfaceThread()
    {
        const std::lock_guard lock(m_lock);
        return std::find(m_threads.begin(), m_threads.end(), qApp->thread()) != m_threads.end();
    }

    static platform::ClipboardCopier::Decoder decoder(const std::shared_ptr<HeldDecodes> &held)
    {
        return [held](const pictures::Picture &picture) {
            {
                std::unique_lock lock(held->m_lock);
                ++held->m_started;
                held->m_threads.push_back(QThread::currentThread());
                // Held there, the test would never get to open.
                if (QThread::currentThread() != qApp->thread())
                    held->m_opened.wait(lock, [&] { return held->m_open; });
            }
            const QImage image = picture.toImage();
            const std::lock_guard lock(held->m_lock);
            ++held->m_ended;
            return image;
        };
    }

private:
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false;
    int m_started = 0;
    int m_ended = 0;
    std::vector<QThread *> m_threads;
};

struct BoxAnswer
{
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    int asked = 0;
};

ino_t inodeOf(const QString &path)
{
    struct stat st;
    return stat(native(path).constData(), &st) == 0 ? st.st_ino : 0;
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    return stat(native(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Answers every message box with answer, noting what it showed.
void answerMessageBoxes(BoxAnswer &seen, QMessageBox::StandardButton answer)
{
    platform::setDialogAnswerer([&seen, answer](QDialog &dialog) {
        ++seen.asked;
        auto *box = qobject_cast<QMessageBox *>(&dialog);
        if (!box)
            return int(QDialog::Rejected);
        seen.text = box->text();
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.defaultButton = box->standardButton(box->defaultButton());
        return int(answer);
    });
}

} // namespace

class tst_Saving : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void extensionRule_data();
    void extensionRule();
    void roundTrip_data();
    void roundTrip();
    void saveOverExisting_data();
    void saveOverExisting();
    void saveFailures_data();
    void saveFailures();
    void saveAll();
    void saveAllStopsAtFirstFailure();
    void saveAs_data();
    void saveAs();

    void deleteFile_data();
    void deleteFile();
    void deleteFailures_data();
    void deleteFailures();
    void deleteWhereNoTrash();
    void noticeEndsWithAnotherWindow_data();
    void noticeEndsWithAnotherWindow();

    void pasteNothing_data();
    void pasteNothing();
    void paste();
    void copy_data();
    void copy();
    void cut_data();
    void cut();
    void copyLands_data();
    void copyLands();
    void laterCopyWins_data();
    void laterCopyWins();
    void copyWithoutMemory_data();
    void copyWithoutMemory();
    void pasteRightAfterCopy();
    void copyOutlivesFrame();

private:
    QString path(const QString &name) const { return m_dir->path() + '/' + name; }
    QList<Form1 *> windows() const { return fixtures::pictureWindows(*m_main); }
    Form1 *active() const { return qobject_cast<Form1 *>(m_main->ActiveForm()); }
    Form1 *open(const QString &file);
    void showAboutBoxActive();
    static void trigger(Form1 *form, const char *item);
    // The copies' decodes, held back until the gate opens (at the end of the test at the latest).
    std::shared_ptr<HeldDecodes> holdDecodes()
    {
        m_held = std::make_shared<HeldDecodes>();
        m_main->clipboardCopier().setDecoder(HeldDecodes::decoder(m_held));
        return m_held;
    }
    QString notice() const { return m_main->notice().text(); }
    QString report() const
    {
        return m_main->StatusBar1().panelText(1) + '|' + m_main->StatusBar1().panelText(2);
    }

    std::optional<QTemporaryDir> m_dir;
    QString m_startFolder;
    pictures::Engine m_engine;
    MDIForm1 *m_main = nullptr;
    std::shared_ptr<HeldDecodes> m_held;
};

// Each test works in a folder of its own, which is also the current folder (where "Clipbord"
// and "Clipbbmp" are looked for) and holds the trash, never the user's.
void tst_Saving::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("data")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(path("data")));
    m_startFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QGuiApplication::clipboard()->clear();

    m_main = new MDIForm1(m_engine);
    m_main->show();
    m_main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_main));
}

void tst_Saving::cleanup()
{
    if (m_held)
        m_held->open();
    m_held.reset();
    delete m_main;
    m_main = nullptr;
    platform::setFileAnswerer({});
    platform::setDialogAnswerer({});
    QDir::setCurrent(m_startFolder);
    chmod(native(m_dir->path()).constData(), 0700);
    fixtures::removeTree(native(m_dir->path()));
    m_dir.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

Form1 *tst_Saving::open(const QString &file)
{
    if (Module1::OpenPictureFile(*m_main, file) != 0)
        return nullptr;
    return active();
}

// As on a desktop, where the window manager activates the box as it shows.
void tst_Saving::showAboutBoxActive()
{
    m_main->ShowAboutModeless();
    m_main->aboutBox()->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), m_main->aboutBox());
}

void tst_Saving::trigger(Form1 *form, const char *item)
{
    fixtures::pictureMenuItem(form, item)->trigger();
}

void tst_Saving::extensionRule_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("written"); // empty: the rule fails
    const struct
    {
        const char *caption;
        const char *written;
    } rows[] = {
        {"C:\\pics\\sea.jpg", "C:\\pics\\sea.bmp"},
        {"C:\\pics\\sea.gif", "C:\\pics\\sea.bmp"},
        {"C:\\pics\\sea.ico", "C:\\pics\\sea.bmp"},
        {"C:\\pics\\sea.jpeg", "C:\\pics\\sea.jbmp"},
        {"C:\\pics\\sea.BMP", "C:\\pics\\sea.BMP"},
        {"C:\\pics\\sea.bMp", "C:\\pics\\sea.bmp"},
        {"C:\\pics\\sea.bmP", "C:\\pics\\sea.bmp"},
        {"C:\\pics\\sea.Bmp", "C:\\pics\\sea.Bmp"},
        {"Clipbord", "Clipbbmp"},
        {"/home/me/sea", "/home/me/bmp"},
        {"/home/me/.bmp", "/home/me/.bmp"},
        {"abc", "bmp"},
        {"ab", ""},
        {"", ""},
        // A character beyond U+FFFF counts as one, though it takes two code units.
        {"a\xF0\x9F\x93\xB7", ""},
        {"ab\xF0\x9F\x93\xB7", "bmp"},
        {"sea.jp\xF0\x9F\x93\xB7", "sea.bmp"},
    };
    for (const auto &row : rows) {
        QTest::newRow(row.caption)
            << QString::fromUtf8(row.caption) << QString::fromUtf8(row.written);
    }
    QTest::newRow("name not UTF-8")
        << files::pathFromNative("/p/sea\xFF.gif") << files::pathFromNative("/p/sea\xFF.bmp");
    QTest::newRow("last bytes not UTF-8")
        << files::pathFromNative("/p/sea.\xFF\xFE") << files::pathFromNative("/p/seabmp");
}

void tst_Saving::extensionRule()
{
    QFETCH(QString, caption);
    QFETCH(QString, written);
    QCOMPARE(Module1::BitmapPath(caption).value_or(QString()), written);
}

void tst_Saving::roundTrip_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("saved");
    QTest::newRow("JPEG") << "sea.jpg" << QSize(64, 48) << "sea.bmp";
    // A photo's 24-bit rows go five pixels a step, then the rest alone.
    QTest::newRow("JPEG 1 x 1") << "one.jpg" << QSize(1, 1) << "one.bmp";
    QTest::newRow("JPEG 7 x 3") << "seven.jpg" << QSize(7, 3) << "seven.bmp";
    QTest::newRow("JPEG 11 x 2") << "eleven.jpg" << QSize(11, 2) << "eleven.bmp";
    QTest::newRow("GIF") << "sea.gif" << QSize(30, 20) << "sea.bmp";
    QTest::newRow("long extension") << "sea.jpeg" << QSize(8, 8) << "sea.jbmp";
    // Rows of 3, 6, 9 and 12 bytes: 1, 2, 3 and no bytes of padding.
    QTest::newRow("BMP 1 x 1") << "sea.BMP" << QSize(1, 1) << "sea.BMP";
    QTest::newRow("BMP 2 x 3") << "two.bmp" << QSize(2, 3) << "two.bmp";
    QTest::newRow("BMP 3 x 2") << "three.bmp" << QSize(3, 2) << "three.bmp";
    QTest::newRow("BMP 4 x 5") << "four.bmp" << QSize(4, 5) << "four.bmp";
    // Rows of 7 pixels: four a step, then three alone, then 3 bytes of padding.
    QTest::newRow("BMP 7 x 3") << "seven.bmp" << QSize(7, 3) << "seven.bmp";
    QTest::newRow("ICO with transparency") << "icon.ico" << QSize(16, 8) << "icon.bmp";
}

// The file written is a strict bitmap of exactly what the picture box shows, transparent parts
// of an icon over the box's background included. The file the picture came from is left alone
// unless it is the one written, the caption becomes the path written, and a second Save writes
// the same file again.
void tst_Saving::roundTrip()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(QString, saved);
    const bool icon = file.endsWith(QLatin1String(".ico"));
    if (icon) {
        QImageWriter writer(path(file), "ico");
        QVERIFY2(writer.write(translucentIcon()), qPrintable(writer.errorString()));
    } else {
        const char *format = file.endsWith(QLatin1String("gif")) ? "gif"
            : file.contains(QLatin1String(".jp"))                ? "jpeg"
                                                                 : "bmp";
        fixtures::writePicture(path(file), size, format);
    }
    const QByteArray source = contentOf(path(file));
    Form1 *form = open(path(file));
    QVERIFY(form);
    const QImage picture = form->Picture1->picture().toImage();
    QCOMPARE(picture.size(), size);
    QCOMPARE(picture.hasAlphaChannel(), icon);

    trigger(form, "mFileSave");
    QCOMPARE(form->Caption(), path(saved));
    QCOMPARE(notice(), QString());
    QString why;
    const QImage written = readBitmap(contentOf(path(saved)), &why);
    QVERIFY2(!written.isNull(), qPrintable(why));
    QImage shown = form->Picture1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    shown.setDevicePixelRatio(1); // compare device pixels, also on a scaled screen
    QCOMPARE(written, shown.copy(2, 2, size.width(), size.height()));
    if (icon) {
        const QRgb background = form->Picture1->BackColor().rgb();
        const QImage translucent = translucentIcon();
        for (int x : {0, 4, 5, 10, 11, 15}) {
            const QRgb over = written.pixel(x, 3);
            const QRgb own = translucent.pixel(x, 3);
            const int alpha = qAlpha(own);
            const auto mix = [alpha](
                                 int a, int b) { return (a * alpha + b * (255 - alpha)) / 255.0; };
            QVERIFY2(qAbs(qRed(over) - mix(qRed(own), qRed(background))) <= 1 &&
                    qAbs(qGreen(over) - mix(qGreen(own), qGreen(background))) <= 1 &&
                    qAbs(qBlue(over) - mix(qBlue(own), qBlue(background))) <= 1,
                qPrintable(QString::number(x)));
        }
        QCOMPARE(written.pixel(0, 0), background | 0xFF000000);
    } else {
        QCOMPARE(written, picture.convertToFormat(QImage::Format_RGB32));
    }
    if (saved != file)
        QCOMPARE(contentOf(path(file)), source);

    const QByteArray first = contentOf(path(saved));
    trigger(form, "mFileSave");
    QCOMPARE(form->Caption(), path(saved));
    QCOMPARE(contentOf(path(saved)), first);
    QStringList expected({"data", file, saved});
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(entriesOf(m_dir->path()), expected);
}

void tst_Saving::saveOverExisting_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("the file keeps its permissions") << "mode";
    QTest::newRow("written through a symlink") << "symlink";
    QTest::newRow("name not UTF-8") << "not UTF-8";
}

// Saving over a file replaces its content and nothing else about it: its mode stays, a link
// stays a link to it, and a name that is not valid UTF-8 is written under its own bytes.
void tst_Saving::saveOverExisting()
{
    QFETCH(QString, setup);
    // A GIF under a bitmap's name, so that the bitmap written over it shows.
    QString opened = path(QStringLiteral("pic.bmp"));
    QString target = opened;
    if (setup == QLatin1String("symlink")) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("real")));
        target = path(QStringLiteral("real/pic.bmp"));
        QVERIFY(symlink("real/pic.bmp", native(opened).constData()) == 0);
    } else if (setup == QLatin1String("not UTF-8")) {
        opened = files::pathFromNative(native(path(QStringLiteral("sea"))) + "\xFF\xFE.bmp");
        target = opened;
    }
    QVERIFY(writeRaw(target, contentOf(fixtures::writePicture(path("gif"), QSize(30, 20), "gif"))));
    QVERIFY(QFile::remove(path("gif")));
    QVERIFY(chmod(native(target).constData(), 0640) == 0);

    Form1 *form = open(opened);
    QVERIFY(form);
    for (int save = 0; save < 2; ++save) {
        trigger(form, "mFileSave");
        QCOMPARE(notice(), QString());
        QCOMPARE(form->Caption(), opened);
        QString why;
        const QImage written = readBitmap(contentOf(target), &why);
        QVERIFY2(!written.isNull(), qPrintable(why));
        QCOMPARE(written, form->Picture1->picture().toImage());
        QCOMPARE(modeOf(target), mode_t(0640));
    }
    if (setup == QLatin1String("symlink")) {
        QCOMPARE(snapshot(m_dir->path()).value("pic.bmp"), QByteArray("-> real/pic.bmp"));
        QCOMPARE(entriesOf(path("real")), QStringList({"pic.bmp"}));
    }
    QCOMPARE(entriesOf(m_dir->path()).size(), setup == QLatin1String("symlink") ? 3 : 2);
}

void tst_Saving::saveFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason"); // empty: the save succeeds
    QTest::newRow("read-only folder") << "read-only folder" << qt_error_string(EACCES);
    QTest::newRow("a folder where the bitmap goes") << "folder" << qt_error_string(EISDIR);
    QTest::newRow("full file system") << "full" << qt_error_string(ENOSPC);
    QTest::newRow("caption of two characters")
        << "short" << QStringLiteral("Fewer than three characters in the name");
    QTest::newRow("folder removed meanwhile") << "folder removed" << qt_error_string(ENOENT);
    // The picture is in memory: the bitmap is written all the same.
    QTest::newRow("file deleted meanwhile") << "file removed" << QString();
}

// Each way a save can fail stops it before the caption changes, tells the path and the reason
// in the status bar, and leaves every file that was there byte for byte, with nothing beside.
void tst_Saving::saveFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    const QString folder = path(QStringLiteral("pictures"));
    std::optional<fixtures::Tmpfs> tmpfs;
    if (setup == QLatin1String("full")) {
        tmpfs.emplace(native(folder), "size=64k");
        if (!tmpfs->mounted())
            QSKIP("A full file system needs a tmpfs, which only root can mount");
    } else {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("pictures")));
    }
    // A picture whose bitmap (150 x 150 x 3 bytes) is larger than the small file system.
    QString opened = fixtures::writePicture(folder + "/pic.jpg", QSize(150, 150), "jpeg");
    QString written = folder + "/pic.bmp";
    QVERIFY(writeRaw(written, "the old bitmap"));
    QVERIFY(chmod(native(written).constData(), 0666) == 0);
    if (setup == QLatin1String("short")) {
        opened = QStringLiteral("ab");
        written = opened;
        fixtures::writePicture(path(opened), QSize(5, 5), "bmp");
    }
    Form1 *form = open(opened);
    QVERIFY(form);

    std::optional<fixtures::AsOtherUser> otherUser;
    auto restore = qScopeGuard([&] { chmod(native(folder).constData(), 0755); });
    if (setup == QLatin1String("read-only folder")) {
        QVERIFY(chmod(native(m_dir->path()).constData(), 0755) == 0);
        QVERIFY(chmod(native(folder).constData(), 0555) == 0);
    } else if (setup == QLatin1String("folder")) {
        QVERIFY(QFile::remove(written));
        QVERIFY(QDir(folder).mkdir(QStringLiteral("pic.bmp")));
        fixtures::writeFile(written + "/inside.txt", "kept");
    } else if (setup == QLatin1String("folder removed")) {
        fixtures::removeTree(native(folder));
    } else if (setup == QLatin1String("file removed")) {
        QVERIFY(QFile::remove(opened));
    }
    const QMap<QByteArray, QByteArray> before = snapshot(m_dir->path());
    if (setup == QLatin1String("read-only folder")) {
        otherUser.emplace();
        QVERIFY2(otherUser->ok(), "could not change to another user");
    }

    trigger(form, "mFileSave");
    otherUser.reset();
    if (reason.isEmpty()) {
        QCOMPARE(form->Caption(), written);
        QCOMPARE(notice(), QString());
        QString why;
        QVERIFY2(!readBitmap(contentOf(written), &why).isNull(), qPrintable(why));
        QCOMPARE(entriesOf(folder), QStringList({"pic.bmp"}));
        return;
    }
    QCOMPARE(form->Caption(), opened);
    QCOMPARE(notice(), QStringLiteral("%1: could not save %2").arg(reason, written));
    QCOMPARE(snapshot(m_dir->path()), before);
}

// Every picture window is written, in the order the windows were loaded, and the main window
// and a hidden About box among them are passed over.
void tst_Saving::saveAll()
{
    const QString gif = fixtures::writePicture(path("a.gif"), QSize(30, 20), "gif");
    const QString bmp = fixtures::writePicture(path("b.bmp"), QSize(20, 10), "bmp");
    const QByteArray gifBytes = contentOf(gif);
    const ino_t bmpInode = inodeOf(bmp);
    Form1 *a = open(gif);
    QVERIFY(a);
    m_main->ShowAboutModeless();
    QVERIFY(m_main->aboutBox());
    m_main->aboutBox()->Command1->click();
    QVERIFY(m_main->aboutBox()->isHidden());
    Form1 *b = open(bmp);
    QVERIFY(b);
    QCOMPARE(m_main->loadedWindows(), QList<QWidget *>({m_main, a, m_main->aboutBox(), b}));

    m_main->workspace()->setActiveSubWindow(a);
    trigger(a, "mFileSaveAll");
    QCOMPARE(notice(), QString());
    QCOMPARE(a->Caption(), path("a.bmp"));
    QCOMPARE(b->Caption(), bmp);
    QCOMPARE(entriesOf(m_dir->path()), QStringList({"a.bmp", "a.gif", "b.bmp", "data"}));
    QCOMPARE(contentOf(gif), gifBytes);
    QVERIFY(inodeOf(bmp) != bmpInode); // replaced by a new file
    QString why;
    QCOMPARE(readBitmap(contentOf(path("a.bmp")), &why), a->Picture1->picture().toImage());
    QCOMPARE(readBitmap(contentOf(bmp), &why), b->Picture1->picture().toImage());
}

// A window that fails stops the command: the windows before it stay saved, it and those after
// it keep their captions and nothing is written for them, whichever window is active.
void tst_Saving::saveAllStopsAtFirstFailure()
{
    QList<Form1 *> forms;
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        forms.append(open(fixtures::writePicture(path(name), QSize(8, 6), "jpeg")));
    QVERIFY(!forms.contains(nullptr));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("b.bmp")));
    QCOMPARE(active(), forms.at(2));

    trigger(forms.at(2), "mFileSaveAll");
    QCOMPARE(forms.at(0)->Caption(), path("a.bmp"));
    QCOMPARE(forms.at(1)->Caption(), path("b.jpg"));
    QCOMPARE(forms.at(2)->Caption(), path("c.jpg"));
    QCOMPARE(entriesOf(m_dir->path()),
        QStringList({"a.bmp", "a.jpg", "b.bmp", "b.jpg", "c.jpg", "data"}));
    QCOMPARE(notice(),
        QStringLiteral("%1: could not save %2").arg(qt_error_string(EISDIR), path("b.bmp")));
}

void tst_Saving::saveAs_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("an existing file is replaced without a question") << "existing";
    QTest::newRow("a typed name without an extension gets .bmp") << "typed";
    QTest::newRow("a folder that is not there") << "missing folder";
}

// Save As writes exactly the name chosen, bitmap data under any extension, and asks nothing
// more; Cancel writes nothing.
void tst_Saving::saveAs()
{
    QFETCH(QString, how);
    const QString jpeg = fixtures::writePicture(path("sea.jpg"), QSize(12, 9), "jpeg");
    const QString other = fixtures::writePicture(path("other.jpg"), QSize(5, 5), "jpeg");
    Form1 *form = open(jpeg);
    QVERIFY(form);
    m_main->CommonDialog1().FileName = jpeg; // left by the Open dialog

    BoxAnswer boxes;
    std::optional<platform::FileRequest> asked;
    QString chosen;
    if (how == QLatin1String("typed")) {
        // The real dialog, with a name typed into it.
        m_main->CommonDialog1().FileName.clear();
        platform::setDialogAnswerer([&](QDialog &dialog) {
            auto *files = qobject_cast<QFileDialog *>(&dialog);
            auto *name =
                files ? files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!name)
                return int(QDialog::Rejected);
            files->setDirectory(m_dir->path());
            name->setText(QStringLiteral("typed"));
            QMetaObject::invokeMethod(files, "accept");
            return files->result();
        });
        chosen = path("typed.bmp");
    } else {
        answerMessageBoxes(boxes, QMessageBox::Ok);
        chosen = how == QLatin1String("existing")    ? other
            : how == QLatin1String("missing folder") ? path("gone/sea.bmp")
                                                     : QString();
        platform::setFileAnswerer([&](const platform::FileRequest &request) {
            asked = request;
            return chosen.isEmpty() ? std::nullopt
                                    : std::optional<platform::FileAnswer>({chosen, 1});
        });
    }
    const QMap<QByteArray, QByteArray> before = snapshot(m_dir->path());

    trigger(form, "mFileSaveAs");
    QCOMPARE(boxes.asked, 0);
    if (asked) {
        QCOMPARE(asked->mode, platform::FileRequest::Mode::Save);
        QCOMPARE(asked->fileName, jpeg);
        QCOMPARE(asked->defaultExt, QStringLiteral("bmp"));
        QCOMPARE(asked->filters.size(), 4);
    }
    if (how == QLatin1String("cancel") || how == QLatin1String("missing folder")) {
        QCOMPARE(form->Caption(), jpeg);
        QCOMPARE(snapshot(m_dir->path()), before);
        QCOMPARE(notice(),
            how == QLatin1String("cancel")
                ? QString()
                : QStringLiteral("%1: could not save %2").arg(qt_error_string(ENOENT), chosen));
        return;
    }
    QCOMPARE(notice(), QString());
    QCOMPARE(form->Caption(), chosen);
    QCOMPARE(m_main->CommonDialog1().FileName, chosen);
    QString why;
    QCOMPARE(readBitmap(contentOf(chosen), &why),
        form->Picture1->picture().toImage().convertToFormat(QImage::Format_RGB32));
    QCOMPARE(contentOf(jpeg), before.value("sea.jpg"));
}

void tst_Saving::deleteFile_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<bool>("second"); // a second window on the same file
    QTest::newRow("Cancel") << QByteArray("pic.bmp") << int(QMessageBox::Cancel) << false << false;
    QTest::newRow("OK") << QByteArray("pic.bmp") << int(QMessageBox::Ok) << false << false;
    QTest::newRow("Delete key, OK")
        << QByteArray("pic.bmp") << int(QMessageBox::Ok) << true << false;
    QTest::newRow("OK with a second window on the file")
        << QByteArray("pic.bmp") << int(QMessageBox::Ok) << false << true;
    QTest::newRow("name not UTF-8")
        << QByteArray("p\xFFic #1.bmp") << int(QMessageBox::Ok) << false << false;
}

// The box asks first; OK moves the file to the trash, where a file manager finds its original
// path, and closes the window, while another window on the same file keeps its picture.
void tst_Saving::deleteFile()
{
    QFETCH(QByteArray, name);
    QFETCH(int, answer);
    QFETCH(bool, byKey);
    QFETCH(bool, second);
    const QString file = files::pathFromNative(native(m_dir->path()) + '/' + name);
    QVERIFY(writeRaw(file, contentOf(fixtures::writePicture(path("x"), QSize(7, 5), "bmp"))));
    QVERIFY(QFile::remove(path("x")));
    const QByteArray content = contentOf(file);
    Form1 *other = second ? open(file) : nullptr;
    Form1 *form = open(file);
    QVERIFY(form);

    BoxAnswer box;
    answerMessageBoxes(box, QMessageBox::StandardButton(answer));
    if (byKey)
        QTest::keyClick(m_main->windowHandle(), Qt::Key_Delete);
    else
        trigger(form, "mFileDelete");
    QCOMPARE(box.asked, 1);
    QCOMPARE(box.text, "Delete File [" + files::displayPath(file) + "]...");
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.defaultButton, QMessageBox::Ok);
    QCOMPARE(notice(), QString());

    if (answer == QMessageBox::Cancel) {
        QCOMPARE(windows(), QList<Form1 *>({form}));
        QCOMPARE(contentOf(file), content);
        return;
    }
    QCOMPARE(windows(), second ? QList<Form1 *>({other}) : QList<Form1 *>());
    QCOMPARE(entriesOf(m_dir->path()), QStringList({"data"}));
    const QString trash = path("data/Trash");
    QCOMPARE(contentOf(trash + "/files/" + files::pathFromNative(name)), content);
    const QByteArray info =
        contentOf(trash + "/info/" + files::pathFromNative(name) + ".trashinfo");
    QVERIFY2(info.startsWith("[Trash Info]\nPath=" + native(file).toPercentEncoding("/") + '\n'),
        info.constData());
    if (second) {
        QCOMPARE(other->Picture1->picture().size(), QSize(7, 5));
        QCOMPARE(active(), other);
        QCOMPARE(report(), QStringLiteral("Width : 7|Height : 5"));
    } else {
        QCOMPARE(report(), QStringLiteral("|"));
    }
}

void tst_Saving::deleteFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("error");
    QTest::newRow("the file is gone") << "gone" << ENOENT;
    QTest::newRow("a pasted picture never saved") << "pasted" << ENOENT;
    QTest::newRow("a folder in the file's place") << "folder" << EISDIR;
    QTest::newRow("home trash on a full volume") << "full home" << ENOSPC;
    QTest::newRow("a full volume with a trash of its own") << "full volume" << ENOSPC;
}

// A delete that fails leaves the window open, tells the path and the reason, and puts nothing
// in the trash.
void tst_Saving::deleteFailures()
{
    QFETCH(QString, setup);
    QFETCH(int, error);
    std::optional<fixtures::Tmpfs> tmpfs;
    QString folder = m_dir->path();
    if (setup.startsWith(QLatin1String("full"))) {
        folder = path(QStringLiteral("volume"));
        tmpfs.emplace(native(folder), "size=64k");
        if (!tmpfs->mounted())
            QSKIP("A full volume needs a tmpfs, which only root can mount");
        const QString trash = setup == QLatin1String("full home")
            ? folder + "/data/Trash"
            : folder + "/.Trash-" + QString::number(getuid());
        if (setup == QLatin1String("full home"))
            qputenv("XDG_DATA_HOME", native(folder + "/data"));
        QVERIFY(QDir().mkpath(trash + "/files") && QDir().mkpath(trash + "/info"));
    }
    QString file = fixtures::writePicture(folder + "/pic.bmp", QSize(6, 4), "bmp");
    Form1 *form = nullptr;
    if (setup.startsWith(QLatin1String("full"))) {
        form = open(file);
        // What is left of the volume goes to a file that takes more than there is.
        writeRaw(folder + "/filler", QByteArray(1 << 20, 'f'));
    } else if (setup == QLatin1String("pasted")) {
        QGuiApplication::clipboard()->setImage(fixtures::pattern(QSize(6, 4)));
        trigger(open(file), "mEditPaste");
        form = active();
        file = QStringLiteral("Clipbord");
    } else {
        form = open(file);
        QVERIFY(QFile::remove(file));
        if (setup == QLatin1String("folder")) {
            QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("pic.bmp")));
            fixtures::writeFile(file + "/inside.txt", "kept");
        }
    }
    QVERIFY(form);
    const QList<Form1 *> before = windows();
    const QMap<QByteArray, QByteArray> files = snapshot(m_dir->path());
    BoxAnswer box;
    answerMessageBoxes(box, QMessageBox::Ok);

    trigger(form, "mFileDelete");
    QCOMPARE(box.asked, 1);
    QCOMPARE(windows(), before);
    QCOMPARE(form->Caption(), file);
    QCOMPARE(notice(), QStringLiteral("%1: could not delete %2").arg(qt_error_string(error), file));
    QCOMPARE(snapshot(m_dir->path()), files);
}

// On a volume without a trash the user may use, the file is removed for good, and the status bar
// says so.
void tst_Saving::deleteWhereNoTrash()
{
    const QString volume = path(QStringLiteral("volume"));
    fixtures::Tmpfs tmpfs(native(volume), "size=1m");
    if (!tmpfs.mounted())
        QSKIP("A second volume needs a tmpfs, which only root can mount");
    // Where the volume's own trash would be, a file: no trash can be made.
    fixtures::writeFile(volume + "/.Trash-" + QString::number(getuid()), "not a folder");
    Form1 *form = open(fixtures::writePicture(volume + "/pic.bmp", QSize(3, 3), "bmp"));
    QVERIFY(form);
    BoxAnswer box;
    answerMessageBoxes(box, QMessageBox::Ok);

    trigger(form, "mFileDelete");
    QVERIFY(windows().isEmpty());
    QVERIFY(!QFileInfo::exists(volume + "/pic.bmp"));
    QCOMPARE(notice(), "No trash on its volume: deleted for good " + volume + "/pic.bmp");
    QCOMPARE(entriesOf(path("data")), QStringList());
}

void tst_Saving::noticeEndsWithAnotherWindow_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("stays");
    QTest::newRow("another picture window activated") << "activate" << false;
    QTest::newRow("Next") << "next" << false;
    QTest::newRow("the window it is about closes") << "close" << false;
    QTest::newRow("the About box comes and goes") << "about" << true;
    QTest::newRow("deleted for good, the other window active") << "deleted for good" << true;
}

// A notice belongs to the window that was active as it came: once another picture window is
// active, the bar shows that window's size and no notice that would read as its own.
void tst_Saving::noticeEndsWithAnotherWindow()
{
    QFETCH(QString, change);
    QFETCH(bool, stays);
    const QString volume = path(QStringLiteral("volume"));
    std::optional<fixtures::Tmpfs> tmpfs;
    QString folder = m_dir->path();
    if (change == QLatin1String("deleted for good")) {
        tmpfs.emplace(native(volume), "size=1m");
        if (!tmpfs->mounted())
            QSKIP("A second volume needs a tmpfs, which only root can mount");
        fixtures::writeFile(volume + "/.Trash-" + QString::number(getuid()), "not a folder");
        folder = volume;
    }
    Form1 *other = open(fixtures::writePicture(path("other.bmp"), QSize(6, 4), "bmp"));
    const QString file = fixtures::writePicture(folder + "/pic.bmp", QSize(3, 5), "bmp");
    Form1 *form = open(file);
    QVERIFY(other && form);
    if (change != QLatin1String("deleted for good"))
        QVERIFY(QFile::remove(file));
    BoxAnswer box;
    answerMessageBoxes(box, QMessageBox::Ok);
    trigger(form, "mFileDelete");
    const QString shown = notice();
    QVERIFY(shown.endsWith(file));

    if (change == QLatin1String("activate")) {
        m_main->workspace()->setActiveSubWindow(other);
    } else if (change == QLatin1String("next")) {
        trigger(form, "mViewNext");
    } else if (change == QLatin1String("close")) {
        trigger(form, "mFileClose");
    } else if (change == QLatin1String("about")) {
        showAboutBoxActive();
        m_main->aboutBox()->Command1->click();
        m_main->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), m_main);
    }
    QCoreApplication::processEvents();
    QCOMPARE(notice(), stays ? shown : QString());
    const bool otherActive = change != QLatin1String("about");
    QCOMPARE(active(), otherActive ? other : form);
    QCOMPARE(report(),
        otherActive ? QStringLiteral("Width : 6|Height : 4")
                    : QStringLiteral("Width : 3|Height : 5"));
}

void tst_Saving::pasteNothing_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<bool>("fromPictureWindow");
    QTest::newRow("empty, main window") << "" << false;
    QTest::newRow("text, main window") << "some text" << false;
    QTest::newRow("text, picture window") << "some text" << true;
}

// Without a picture on the clipboard Paste makes no window, from either menu bar.
void tst_Saving::pasteNothing()
{
    QFETCH(QString, clipboard);
    QFETCH(bool, fromPictureWindow);
    if (!clipboard.isEmpty())
        QGuiApplication::clipboard()->setText(clipboard);
    Form1 *form = nullptr;
    if (fromPictureWindow) {
        form = open(fixtures::writePicture(path("a.bmp"), QSize(4, 4), "bmp"));
        QVERIFY(form);
        trigger(form, "mEditPaste");
    } else {
        fixtures::mainMenuItem(*m_main, "mEditPaste")->trigger();
    }
    QCOMPARE(windows(), form ? QList<Form1 *>({form}) : QList<Form1 *>());
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
}

// Paste from the main window makes the first picture window, whose menu bar then shows; a second
// Paste makes a second window with the same picture. Each is captioned "Clipbord", fitted, and
// its size reported; Save writes "Clipbbmp" in the current folder.
void tst_Saving::paste()
{
    const QImage picture = fixtures::pattern(QSize(200, 100));
    QGuiApplication::clipboard()->setImage(picture);
    fixtures::mainMenuItem(*m_main, "mEditPaste")->trigger();
    QCOMPARE(windows().size(), 1);
    Form1 *first = windows().at(0);
    QCOMPARE(active(), first);
    QCOMPARE(fixtures::shownMenus(*m_main).size(), 5);
    QTest::keyClick(m_main->windowHandle(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(windows().size(), 2);

    for (Form1 *form : windows()) {
        QCOMPARE(form->Caption(), QStringLiteral("Clipbord"));
        QCOMPARE(form->Picture1->picture().toImage(), picture);
        QCOMPARE(form->Picture1->isVisible(), true);
        const QSizeF inner = platform::innerTwips(form);
        QCOMPARE(inner, QSizeF(form->Picture1->Width(), form->Picture1->Height()));
    }
    QCOMPARE(active(), windows().at(1));
    QCOMPARE(report(), QStringLiteral("Width : 200|Height : 100"));

    trigger(first, "mFileSave");
    QCOMPARE(first->Caption(), QStringLiteral("Clipbbmp"));
    QString why;
    QCOMPARE(readBitmap(contentOf(path("Clipbbmp")), &why), picture);
}

void tst_Saving::copy_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("copies");
    QTest::newRow("menu") << "menu" << true;
    QTest::newRow("Ctrl+C") << "key" << true;
    QTest::newRow("About box active") << "about" << false;
}

// Copy puts the picture as it was assigned on the clipboard, transparency and all, also as PNG,
// while the main window is active; with the About box active the clipboard stays as it was.
void tst_Saving::copy()
{
    QFETCH(QString, how);
    QFETCH(bool, copies);
    QImageWriter writer(path("icon.ico"), "ico");
    QVERIFY(writer.write(translucentIcon()));
    Form1 *form = open(path("icon.ico"));
    QVERIFY(form);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    if (how == QLatin1String("about"))
        showAboutBoxActive();
    if (how == QLatin1String("key"))
        QTest::keyClick(m_main->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    else
        trigger(form, "mEditCopy");

    QCOMPARE(windows(), QList<Form1 *>({form}));
    QVERIFY(fixtures::copiesDone(*m_main));
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->hasImage(), copies);
    if (copies) {
        const QImage picture = form->Picture1->picture().toImage();
        QVERIFY(picture.hasAlphaChannel());
        QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(picture.format()), picture);
        // The PNG that other programs ask for first is the clipboard's own, alpha and all.
        QVERIFY(data->formats().contains(QStringLiteral("image/png")));
        const QImage png = QImage::fromData(data->data(QStringLiteral("image/png")), "PNG");
        QVERIFY(png.hasAlphaChannel());
        QCOMPARE(png.convertToFormat(picture.format()), picture);
    } else {
        QCOMPARE(data->text(), QStringLiteral("before"));
    }
}

void tst_Saving::cut_data()
{
    copy_data();
}

// Cut closes the window at once whether or not anything is copied, and the copy lands after it.
void tst_Saving::cut()
{
    QFETCH(QString, how);
    QFETCH(bool, copies);
    const QImage picture = fixtures::pattern(QSize(9, 7));
    Form1 *form = open(fixtures::writePicture(path("a.bmp"), picture.size(), "bmp"));
    QVERIFY(form);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const std::shared_ptr<HeldDecodes> held = holdDecodes();
    if (how == QLatin1String("about"))
        showAboutBoxActive();
    if (how == QLatin1String("key"))
        QTest::keyClick(m_main->windowHandle(), Qt::Key_X, Qt::ControlModifier);
    else
        trigger(form, "mEditCut");

    QVERIFY(windows().isEmpty());
    QCOMPARE(report(), QStringLiteral("|"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    held->open();
    QVERIFY(fixtures::copiesDone(*m_main));
    QCOMPARE(held->started(), copies ? 1 : 0);
    if (copies)
        QCOMPARE(
            QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), picture);
    else
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QCOMPARE(notice(), QString());
}

void tst_Saving::copyLands_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("JPEG") << "photo.jpg";
    QTest::newRow("bitmap") << "plain.bmp";
}

// Copy decodes the picture on a worker thread, with the busy cursor and the clipboard as it was
// meanwhile, then puts it there pixel for pixel, as PNG too.
void tst_Saving::copyLands()
{
    QFETCH(QString, file);
    const QString picturePath = path(file);
    if (file.endsWith(QLatin1String(".jpg")))
        fixtures::writeFile(picturePath,
            fixtures::jpeg(fixtures::photo(QSize(640, 480)), fixtures::JpegKind::Baseline));
    else
        fixtures::writePicture(picturePath, QSize(333, 201), "bmp");
    const QImage expected =
        pictures::loadPicture(picturePath).image.convertToFormat(QImage::Format_RGB32);
    QVERIFY(!expected.isNull());
    Form1 *form = open(picturePath);
    QVERIFY(form);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const std::shared_ptr<HeldDecodes> held = holdDecodes();

    trigger(form, "mEditCopy");
    QTRY_COMPARE(held->started(), 1);
    QVERIFY(!held->anyOnInterfaceThread());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    held->open();
    QVERIFY(fixtures::copiesDone(*m_main));
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), expected);
    const QByteArray png = QGuiApplication::clipboard()->mimeData()->data("image/png");
    QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32), expected);
    QCOMPARE(notice(), QString());
}

void tst_Saving::laterCopyWins_data()
{
    QTest::addColumn<QString>("later");
    QTest::addColumn<int>("decodes");
    QTest::newRow("another window's Copy") << "window" << 2;
    // The one between is never decoded.
    QTest::newRow("two more windows' Copies") << "windows" << 2;
    QTest::newRow("the same window's Copy") << "same" << 1;
    QTest::newRow("another program's copy") << "program" << 1;
}

// What is put on the clipboard while a copy is still decoding wins: the earlier copies never land,
// not even for a moment. The same window copied again is decoded once.
void tst_Saving::laterCopyWins()
{
    QFETCH(QString, later);
    QFETCH(int, decodes);
    const QImage first = fixtures::pattern(QSize(40, 30));
    const QImage second = fixtures::pattern(QSize(30, 40));
    const QImage third = fixtures::pattern(QSize(20, 50));
    Form1 *a = open(fixtures::writePicture(path("a.bmp"), first.size(), "bmp"));
    Form1 *b = open(fixtures::writePicture(path("b.bmp"), second.size(), "bmp"));
    Form1 *c = open(fixtures::writePicture(path("c.bmp"), third.size(), "bmp"));
    QVERIFY(a && b && c);
    m_main->workspace()->setActiveSubWindow(a);
    const std::shared_ptr<HeldDecodes> held = holdDecodes();
    QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::dataChanged);

    trigger(a, "mEditCopy");
    QTRY_COMPARE(held->started(), 1);
    if (later.startsWith(QLatin1String("window"))) {
        m_main->workspace()->setActiveSubWindow(b);
        trigger(b, "mEditCopy");
        if (later == QLatin1String("windows")) {
            m_main->workspace()->setActiveSubWindow(c);
            trigger(c, "mEditCopy");
        }
    } else if (later == QLatin1String("same")) {
        trigger(a, "mEditCopy");
    } else {
        QGuiApplication::clipboard()->setText(QStringLiteral("later"));
    }
    held->open();
    QVERIFY(fixtures::copiesDone(*m_main));
    QCOMPARE(held->started(), decodes);
    QCOMPARE(changes.size(), 1);
    if (later == QLatin1String("program")) {
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("later"));
        QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasImage());
    } else {
        const QImage last = later == QLatin1String("windows") ? third
            : later == QLatin1String("window")                ? second
                                                              : first;
        QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), last);
    }
    QCOMPARE(notice(), QString());
}

void tst_Saving::copyWithoutMemory_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("Copy") << "mEditCopy";
    QTest::newRow("Cut") << "mEditCut";
}

// A copy whose pixels cannot have their memory leaves the clipboard as it was, and the status
// bar says why, after Cut too.
void tst_Saving::copyWithoutMemory()
{
    QFETCH(QString, command);
    const QString file = fixtures::writePicture(path("a.bmp"), QSize(300, 200), "bmp");
    Form1 *form = open(file);
    QVERIFY(form);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const pictures::PictureBudgets budgets = m_engine.budgets();
    const auto restored = qScopeGuard([&] { m_engine.setBudgets(budgets); });
    m_engine.setBudgets({budgets.pixels, budgets.sources, 1024});

    trigger(form, command.toLatin1().constData());
    QVERIFY(fixtures::copiesDone(*m_main));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasImage());
    QCOMPARE(notice(), "Not enough memory: could not copy " + files::displayPath(file));
    QCOMPARE(windows().isEmpty(), command == QLatin1String("mEditCut"));
}

// Paste right after Copy pastes the copy once it has landed, not what the clipboard held before.
void tst_Saving::pasteRightAfterCopy()
{
    const QImage picture = fixtures::pattern(QSize(20, 10));
    Form1 *form = open(fixtures::writePicture(path("a.bmp"), picture.size(), "bmp"));
    QVERIFY(form);
    QGuiApplication::clipboard()->setImage(fixtures::pattern(QSize(7, 7)));
    const std::shared_ptr<HeldDecodes> held = holdDecodes();

    trigger(form, "mEditCopy");
    trigger(form, "mEditPaste");
    QCOMPARE(windows(), QList<Form1 *>({form}));
    held->open();
    QTRY_COMPARE(windows().size(), 2);
    QCOMPARE(active()->Caption(), QStringLiteral("Clipbord"));
    QCOMPARE(
        active()->Picture1->picture().toImage().convertToFormat(QImage::Format_RGB32), picture);
}

// A decode still under way when its frame goes puts nothing on the clipboard and touches nothing
// of the frame's, as at the program's end: the windows go, then the engine, which waits for it.
void tst_Saving::copyOutlivesFrame()
{
    pictures::Engine engine(m_engine.budgets());
    auto *main = new MDIForm1(engine);
    main->show();
    main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main));
    QCOMPARE(Module1::OpenPictureFile(
                 *main, fixtures::writePicture(path("a.bmp"), QSize(20, 10), "bmp")),
        0);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const auto held = std::make_shared<HeldDecodes>();
    const auto opened = qScopeGuard([&] { held->open(); });
    main->clipboardCopier().setDecoder(HeldDecodes::decoder(held));
    fixtures::pictureMenuItem(qobject_cast<Form1 *>(main->ActiveForm()), "mEditCopy")->trigger();
    QTRY_COMPARE(held->started(), 1);

    delete main;
    QVERIFY(!QGuiApplication::overrideCursor());
    held->open();
    engine.end();
    QCOMPARE(held->ended(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

QTEST_MAIN(tst_Saving)
#include "tst_saving.moc"
