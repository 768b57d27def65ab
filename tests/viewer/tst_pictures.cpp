// Pictures kept as they were opened and decoded on demand: whatever happens to the file later,
// and however little memory the pictures may take, every window shows, saves, copies and prints
// the pixels its file had when it was opened.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QMap>
#include <QMdiArea>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "app/MDIForm1.h"
#include "pictures/Engine.h"
#include "pictures/MemoryBudget.h"
#include "platform/Modal.h"
#include "pictures/Picture.h"
#include "platform/PictureBox.h"
#include "pictures/PictureSource.h"
#include "print/PageBox.h"
#include "print/PreViewDlg.h"
#include "tests/support/FileSystems.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ModalScript.h"
#include "tests/support/Photo.h"
#include "tests/support/Windows.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"
#include "viewer/OpeningQueue.h"
#include "viewer/StatusNotice.h"

namespace {

QString write(const QString &path, QSize size, const char *format)
{
    return fixtures::writePicture(path, size, format);
}

// What the window's box shows inside its border of the picture's top-left part of size: once it
// is the expected part, or after a few seconds of decoding.
QImage shownBy(Form1 &form, QSize size, const QImage &expected)
{
    const auto grab = [&] {
        return form.Picture1->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(QRect(
            QPoint(platform::PictureBox::BorderPixels, platform::PictureBox::BorderPixels), size));
    };
    QImage shown = grab();
    for (int i = 0; i < 500 && shown != expected; ++i) {
        QTest::qWait(10);
        shown = grab();
    }
    return shown;
}

QImage rgb32(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

// The part of the picture that the box has in view, in picture coordinates.
QRect partInView(const platform::PictureBox &box)
{
    const int b = platform::PictureBox::BorderPixels;
    return box.visibleRegion().boundingRect().translated(-b, -b).intersected(box.picture().rect());
}

// The tiles of 512 x 256 pixels that part touches in a picture of size.
QList<QRect> tilesOf(const QRect &part, QSize size)
{
    QList<QRect> tiles;
    for (int y = part.top() / 256 * 256; y <= part.bottom(); y += 256) {
        for (int x = part.left() / 512 * 512; x <= part.right(); x += 512)
            tiles.append(QRect(x, y, 512, 256).intersected(QRect(QPoint(0, 0), size)));
    }
    return tiles;
}

} // namespace

class tst_Pictures : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    // First: the cache file is made at the first file kept in it, for the rest of the process.
    void noRoomForTheFile();
    void noRoomForManyFiles_data();
    void noRoomForManyFiles();
    void notOpenedNotice_data();
    void notOpenedNotice();
    void keptAsOpened_data();
    void keptAsOpened();
    void runLengthSkips_data();
    void runLengthSkips();
    void gifAroundFirstFrame_data();
    void gifAroundFirstFrame();
    void smallBudgetManyWindows();
    void partsNotYetDecodedShowTheBackground();
    void viewLargerThanTheBudget_data();
    void viewLargerThanTheBudget();
    void closedWindowsDecodeNothing();
    void jpegPartsFarFromTheTop_data();
    void jpegPartsFarFromTheTop();
    void usedWhileFilesOpen();
    void windowsWaitForMenusAndDialogs_data();
    void windowsWaitForMenusAndDialogs();
    void commandsNeverWaitForCheckers_data();
    void commandsNeverWaitForCheckers();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }

    std::optional<QTemporaryDir> m_dir;
    pictures::Engine m_engine;
    MDIForm1 *m_main = nullptr;
    pictures::PictureBudgets m_budgets;
};

void tst_Pictures::init()
{
    m_budgets = pictures::pictureBudgets();
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(path("cache")));
    m_main = new MDIForm1(m_engine);
    m_main->resize(900, 700);
    m_main->show();
    m_main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_main));
}

void tst_Pictures::cleanup()
{
    delete m_main;
    m_main = nullptr;
    m_engine.setBudgets(m_budgets);
    m_dir.reset();
}

enum class Change { InPlace, Replaced, Deleted, DiskFilled };

// Open, change the file, let the decoded pixels go; then the window, Save, Copy and what Print
// takes all still have the pixels of the opening.
void tst_Pictures::keptAsOpened_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("spilled"); // the bytes kept in the cache file, not in memory
    for (const QByteArray format : {"jpeg", "bmp", "gif"}) {
        for (const bool spilled : {false, true}) {
            const char *where = spilled ? "in the cache file" : "in memory";
            QTest::addRow("%s changed in place, %s", format.constData(), where)
                << format << Change::InPlace << spilled;
            QTest::addRow("%s replaced by a rename, %s", format.constData(), where)
                << format << Change::Replaced << spilled;
            QTest::addRow("%s deleted, %s", format.constData(), where)
                << format << Change::Deleted << spilled;
        }
        QTest::addRow("%s on a disk then filled", format.constData())
            << format << Change::DiskFilled << false;
    }
}

void tst_Pictures::keptAsOpened()
{
    QFETCH(QByteArray, format);
    QFETCH(Change, change);
    QFETCH(bool, spilled);
    pictures::PictureBudgets budgets = m_budgets;
    if (spilled)
        budgets.sources = 0;
    m_engine.setBudgets(budgets);

    std::optional<fixtures::Tmpfs> small;
    QString folder = m_dir->path();
    if (change == Change::DiskFilled) {
        folder = path("small");
        small.emplace(QFile::encodeName(folder), "size=2m");
        if (!small->mounted())
            QSKIP("mounting a small file system needs root");
    }
    const QSize size(700, 530); // more than one tile each way
    const QString file = write(folder + "/picture." + format, size, format);
    QVERIFY(!file.isEmpty());
    const QImage expected = pictures::loadPicture(file).image;
    QVERIFY(!expected.isNull());
    QCOMPARE(Module1::OpenPictureFile(*m_main, file), 0);
    auto *form = qobject_cast<Form1 *>(m_main->ActiveForm());
    QVERIFY(form);

    switch (change) {
    case Change::InPlace: {
        // The same size of file, its bytes overwritten where they are.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray bytes = f.readAll();
        QByteArray changed = bytes;
        for (qsizetype i = bytes.size() / 3; i < bytes.size() - 2; i += 97)
            changed[i] = char(changed[i] ^ 0x5A);
        QVERIFY(f.seek(0));
        QCOMPARE(f.write(changed), changed.size());
        break;
    }
    case Change::Replaced:
        QVERIFY(!write(file + ".new", size + QSize(1, 1), format).isEmpty());
        QCOMPARE(::rename(QFile::encodeName(file + ".new"), QFile::encodeName(file)), 0);
        break;
    case Change::Deleted:
        QVERIFY(QFile::remove(file));
        break;
    case Change::DiskFilled: {
        QFile filler(folder + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size()) { }
        break;
    }
    }
    m_engine.dropDecodedPixels();

    // Brought forward, with only its kept bytes to decode from.
    m_main->workspace()->setActiveSubWindow(nullptr);
    m_main->workspace()->setActiveSubWindow(form);
    const QSize inView = size.boundedTo(form->Picture1->size() - QSize(4, 4));
    const QImage part = rgb32(expected).copy(QRect(QPoint(0, 0), inView));
    QCOMPARE(shownBy(*form, inView, part), part);

    // Saved, elsewhere when the disk is full.
    m_engine.dropDecodedPixels();
    const QString saved = path("saved.bmp");
    QString reason;
    QVERIFY2(pictures::SavePicture(form->Picture1->Image(), saved, &reason), qPrintable(reason));
    QCOMPARE(QImage(saved).convertToFormat(QImage::Format_RGB32), rgb32(expected));

    // Copied, and what printing takes.
    m_engine.dropDecodedPixels();
    QCOMPARE(Module1::CopyActivePicture(*m_main), 0);
    QVERIFY(fixtures::copiesDone(*m_main));
    QCOMPARE(rgb32(QGuiApplication::clipboard()->image()), rgb32(expected));
    QCOMPARE(Module1::ActivePicture(*m_main)->picture().toImage(), expected);
}

void tst_Pictures::runLengthSkips_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");
    // Wide enough that the decoder's indexed picture is no small block, which the allocator
    // hands out again as it was left, unperturbed.
    const QSize size(600, 3);
    for (const int bits : {8, 4}) {
        fixtures::RunLengthBitmap delta(size, bits);
        delta.run(100, 1);
        delta.delta(200, 0);
        delta.run(300, 2);
        delta.endOfLine();
        delta.run(50, 3);
        delta.delta(100, 1); // the rest of this row and the next one's start
        delta.run(450, 4);
        delta.endOfBitmap();
        QTest::addRow("rle%d, delta", bits) << delta.file() << delta.picture();

        fixtures::RunLengthBitmap endOfLine(size, bits);
        endOfLine.run(100, 5);
        endOfLine.endOfLine();
        endOfLine.run(600, 6);
        endOfLine.endOfLine();
        endOfLine.run(10, 7);
        endOfLine.endOfLine();
        endOfLine.endOfBitmap();
        QTest::addRow("rle%d, end of line early", bits) << endOfLine.file() << endOfLine.picture();

        fixtures::RunLengthBitmap endOfBitmap(size, bits);
        endOfBitmap.run(600, 8);
        endOfBitmap.endOfLine();
        endOfBitmap.run(100, 9);
        endOfBitmap.endOfBitmap();
        QTest::addRow("rle%d, end of bitmap early", bits)
            << endOfBitmap.file() << endOfBitmap.picture();

        // Its data ends with no end of bitmap at all.
        fixtures::RunLengthBitmap cutShort(size, bits);
        cutShort.run(600, 10);
        cutShort.endOfLine();
        cutShort.run(300, 11);
        QTest::addRow("rle%d, data ending early", bits) << cutShort.file() << cutShort.picture();

        // Its data ends inside a command: the decoder would take the byte it could not read as
        // whatever its memory held.
        fixtures::RunLengthBitmap cutInRun(size, bits);
        cutInRun.run(600, 12);
        cutInRun.endOfLine();
        cutInRun.run(100, 13);
        cutInRun.cut(QByteArray(1, char(200))); // a run of 200 without its colour
        QTest::addRow("rle%d, cut inside a run", bits) << cutInRun.file() << cutInRun.picture();

        fixtures::RunLengthBitmap cutInMove(size, bits);
        cutInMove.run(300, 14);
        cutInMove.cut(QByteArray("\0\2\x0A", 3)); // a move right without its move up
        QTest::addRow("rle%d, cut inside a move", bits) << cutInMove.file() << cutInMove.picture();

        fixtures::RunLengthBitmap cutInAbsolute(size, bits);
        cutInAbsolute.run(250, 15 % (1 << bits));
        cutInAbsolute.absoluteCut(40, 6, 10);
        QTest::addRow("rle%d, cut inside pixels given one by one", bits)
            << cutInAbsolute.file() << cutInAbsolute.picture();
    }
}

namespace {

// The active window's picture as opened (its pixels came with it, no decode since) and decoded
// again on demand shows as shown, and Copy and what Print takes give picture; then Save writes
// saved, a bitmap of shown.
void checkEveryPath(MDIForm1 &main, const QImage &shown, const QImage &picture,
    const QString &saved)
{
    auto *form = qobject_cast<Form1 *>(main.ActiveForm());
    QVERIFY(form);
    const QSize inView = shown.size().boundedTo(form->Picture1->size() - QSize(4, 4));
    const QImage part = shown.copy(QRect(QPoint(0, 0), inView));
    const int border = platform::PictureBox::BorderPixels;
    const QImage opened = rgb32(form->Picture1->grab().toImage());
    QCOMPARE(opened.copy(QRect(QPoint(border, border), inView)), part);

    main.engine().dropDecodedPixels();
    form->Picture1->update();
    QCOMPARE(shownBy(*form, inView, part), part);

    QCOMPARE(Module1::CopyActivePicture(main), 0);
    QVERIFY(fixtures::copiesDone(main));
    QCOMPARE(rgb32(QGuiApplication::clipboard()->image()), rgb32(picture));
    QCOMPARE(rgb32(Module1::ActivePicture(main)->picture().toImage()), rgb32(picture));

    fixtures::pictureMenuItem(form, "mFileSave")->trigger();
    QCOMPARE(form->Caption(), saved);
    QCOMPARE(QImage(saved).convertToFormat(QImage::Format_RGB32), shown);
}

} // namespace

// The pixels a run-length encoded bitmap skips are its palette's colour 0 in the window as
// opened and as decoded again, in Save, Copy and what Print takes: never what the memory the
// decoder was given held before.
void tst_Pictures::runLengthSkips()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    // New memory from the allocator holds ~0xAB, not the zeros of fresh pages (the address
    // sanitizer's allocator, which ignores this, fills it with 0xBE of its own).
    mallopt(M_PERTURB, 0xAB);
    const auto clean = qScopeGuard([] { mallopt(M_PERTURB, 0); });

    const QString bitmap = fixtures::writeFile(path("skips.bmp"), file);
    QCOMPARE(Module1::OpenPictureFile(*m_main, bitmap), 0);
    checkEveryPath(*m_main, expected, expected, bitmap);
}

void tst_Pictures::gifAroundFirstFrame_data()
{
    QTest::addColumn<fixtures::FrameGif>("gif");
    const QSize screen(300, 100);
    QTest::newRow("frame inside the screen") << fixtures::FrameGif {screen, {10, 20, 100, 50}};
    fixtures::FrameGif transparent {screen, {10, 20, 100, 50}};
    transparent.transparent = true;
    QTest::newRow("frame inside, with a transparent colour") << transparent;
    QTest::newRow("frame partly past the screen") << fixtures::FrameGif {screen, {250, 60, 100, 50}};
    QTest::newRow("frame wholly past the screen") << fixtures::FrameGif {screen, {400, 20, 50, 50}};
    QTest::newRow("frame of no size") << fixtures::FrameGif {screen, {0, 0, 0, 0}};
    fixtures::FrameGif endsEarly {screen, {10, 20, 100, 50}};
    endsEarly.pixels = 1030;
    QTest::newRow("frame's data ending early") << endsEarly;
    QTest::newRow("screen of no size, the frame at an offset")
        << fixtures::FrameGif {QSize(0, 0), {10, 20, 290, 80}};
    fixtures::FrameGif pastTable {screen, {10, 20, 100, 50}};
    pastTable.background = 200;
    QTest::newRow("background index past the global table") << pastTable;
    fixtures::FrameGif noGlobal {screen, {10, 20, 100, 50}};
    noGlobal.globalTable = false;
    noGlobal.transparent = true;
    QTest::newRow("no global table, a transparent colour") << noGlobal;
    // Qt fills around a frame that uses the global table rightly; the same result either way.
    fixtures::FrameGif globalOnly {screen, {10, 20, 100, 50}};
    globalOnly.localTable = false;
    globalOnly.pixels = 1030;
    QTest::newRow("frame with the global table, its data ending early") << globalOnly;
}

// Around a GIF's first frame, and where its data never reached, the pixels are the background
// colour or transparent in the window as opened and as decoded again, in Save, Copy and what
// Print takes, however the frame lies on the screen: never what the memory held, which Qt takes
// for the colour when the frame brings a colour table of its own.
void tst_Pictures::gifAroundFirstFrame()
{
    QFETCH(fixtures::FrameGif, gif);
    mallopt(M_PERTURB, 0xAB);
    const auto clean = qScopeGuard([] { mallopt(M_PERTURB, 0); });

    const QString file = fixtures::writeFile(path("frame.gif"), gif.file());
    QCOMPARE(Module1::OpenPictureFile(*m_main, file), 0);
    const QImage expected = gif.picture();
    // What the box shows, and Save writes as a bitmap: the picture over its back colour.
    const auto *form = qobject_cast<Form1 *>(m_main->ActiveForm());
    QVERIFY(form);
    QImage shown(expected.size(), QImage::Format_RGB32);
    shown.fill(form->Picture1->BackColor());
    QPainter(&shown).drawImage(0, 0, expected);
    checkEveryPath(*m_main, shown, expected, path("frame.bmp"));
}

// With room for the pixels of about two pictures, every window brought forward in turn shows
// exactly its own, and Save All writes every one exactly.
void tst_Pictures::smallBudgetManyWindows()
{
    const QSize size(600, 300);
    const qint64 onePicture = qint64(size.width()) * size.height() * 4;
    m_engine.setBudgets({2 * onePicture, 3 * onePicture / 10, 8 * onePicture});
    QStringList files;
    QList<QImage> expected;
    const char *formats[] = {"jpeg", "bmp", "gif"};
    for (int i = 0; i < 12; ++i) {
        const char *format = formats[i % 3];
        // Each of its own size, so that no two are alike.
        files.append(write(path(QStringLiteral("p%1.%2").arg(i).arg(format)),
            size + QSize(i, 0), format));
        QVERIFY(!files.last().isEmpty());
        expected.append(rgb32(pictures::loadPicture(files.last()).image));
    }
    // Opened as Multiple Open opens them: in the background, in their order.
    m_main->openingQueue().add(files);
    QVERIFY(fixtures::openingsDone(*m_main));
    const QList<Form1 *> forms = fixtures::pictureWindows(*m_main);
    QCOMPARE(forms.size(), files.size());
    QVERIFY(m_engine.memoryUse().pixels <= 2 * onePicture);

    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < forms.size(); ++i) {
            m_main->workspace()->setActiveSubWindow(forms[i]);
            QCOMPARE(forms[i]->Caption(), files[i]);
            const QSize inView = size.boundedTo(forms[i]->Picture1->size() - QSize(4, 4));
            const QImage part = expected[i].copy(QRect(QPoint(0, 0), inView));
            QCOMPARE(shownBy(*forms[i], inView, part), part);
        }
    }
    QVERIFY(m_engine.memoryUse().pixels <= 2 * onePicture);

    QCOMPARE(Module1::SaveAllPictureWindows(*m_main), 0);
    for (int i = 0; i < files.size(); ++i) {
        const QString bitmap = *Module1::BitmapPath(files[i]);
        QCOMPARE(forms[i]->Caption(), bitmap);
        QCOMPARE(QImage(bitmap).convertToFormat(QImage::Format_RGB32), expected[i]);
    }
}

// A part whose pixels are not decoded yet is drawn in the box's background, never in pixels of
// another picture or of before; then the picture follows.
void tst_Pictures::partsNotYetDecodedShowTheBackground()
{
    const QSize size(800, 500);
    const QString file = write(path("photo.jpg"), size, "jpeg");
    const QImage expected = rgb32(pictures::loadPicture(file).image);
    QCOMPARE(Module1::OpenPictureFile(*m_main, file), 0);
    auto *form = qobject_cast<Form1 *>(m_main->ActiveForm());
    QVERIFY(form);
    const QSize inView = size.boundedTo(form->Picture1->size() - QSize(4, 4));
    // In view from the start, with no pass of the event loop for a decode.
    QImage first = rgb32(form->Picture1->grab().toImage()).copy(QRect(QPoint(2, 2), inView));
    QCOMPARE(first, expected.copy(QRect(QPoint(0, 0), inView)));

    m_engine.dropDecodedPixels();
    first = rgb32(form->Picture1->grab().toImage()).copy(QRect(QPoint(2, 2), inView));
    QImage background(inView, QImage::Format_RGB32);
    background.fill(form->Picture1->BackColor());
    QCOMPARE(first, background);
    const QImage part = expected.copy(QRect(QPoint(0, 0), inView));
    QCOMPARE(shownBy(*form, inView, part), part);

    // Closed while its part is decoded: the answer finds no box, and nothing else happens.
    m_engine.dropDecodedPixels();
    form->Picture1->grab();
    delete form;
    QTest::qWait(200);
    QCOMPARE(fixtures::pictureWindows(*m_main).size(), 0);
}

void tst_Pictures::viewLargerThanTheBudget_data()
{
    QTest::addColumn<double>("share");
    QTest::newRow("half the tiles in view") << 0.5;
    QTest::newRow("nine tenths of them") << 0.9;
}

// When the part in view needs more pixels than the budget, its tiles stay until they are drawn:
// the picture is drawn whole and exactly, each tile decoded once, and then the budget holds
// again. Each decoded tile putting out another in view would repaint for ever and never show the
// picture whole.
void tst_Pictures::viewLargerThanTheBudget()
{
    QFETCH(double, share);
    const QSize size(1600, 1000);
    const QString file = write(path("photo.jpg"), size, "jpeg");
    const QImage expected = rgb32(pictures::loadPicture(file).image);
    QCOMPARE(Module1::OpenPictureFile(*m_main, file), 0);
    auto *form = qobject_cast<Form1 *>(m_main->ActiveForm());
    QVERIFY(form);
    platform::PictureBox *box = form->Picture1;
    QTRY_VERIFY(box->drewWhole());
    const QRect inView = partInView(*box);
    const QList<QRect> tiles = tilesOf(inView, size);
    QVERIFY(tiles.size() > 1);
    qint64 tileBytes = 0;
    for (const QRect &tile : tiles)
        tileBytes += qint64(tile.width()) * tile.height() * 3; // a JPEG's tiles: RGB888
    const qint64 budget = qint64(share * double(tileBytes));
    m_engine.setBudgets({budget, m_budgets.sources, m_budgets.working});

    m_engine.dropDecodedPixels();
    const quint64 decodedBefore = m_engine.decodes().tiles;
    box->repaint();
    QVERIFY(!box->drewWhole());
    QTRY_VERIFY(box->drewWhole());
    QCOMPARE(m_engine.decodes().tiles - decodedBefore, quint64(tiles.size()));
    QVERIFY(m_engine.memoryUse().pixels <= budget);
    // What the window shows, not painted again: a paint now would decode what the budget let go.
    const QPoint border(platform::PictureBox::BorderPixels, platform::PictureBox::BorderPixels);
    const QImage shown = rgb32(m_main->screen()->grabWindow(m_main->winId()).toImage())
                             .copy(inView.translated(box->mapTo(m_main, border)));
    QCOMPARE(shown, expected.copy(inView));
}

// Closing a window cancels the decodes it asked for that are still queued: they decode nothing
// and put nothing into the cache, where they would put out the tiles of windows still open. The
// picture is kept here beyond its window, so that tiles put in would stay to be seen.
void tst_Pictures::closedWindowsDecodeNothing()
{
    const QSize size(300, 200);
    const QString file = write(path("small.bmp"), size, "bmp");
    QCOMPARE(Module1::OpenPictureFile(*m_main, file), 0);
    QPointer<Form1> form = qobject_cast<Form1 *>(m_main->ActiveForm());
    QVERIFY(form);
    const pictures::Picture kept = form->Picture1->picture();
    QTRY_COMPARE(m_engine.decodes().queued, 0);
    // A bitmap's decode takes the working memory of its pixels, no more: with that the whole
    // budget, the box's decode waits while a strip of the picture holds a part of it.
    const qint64 pixelBytes = qint64(size.width()) * size.height() * 4;
    m_engine.setBudgets({m_budgets.pixels, m_budgets.sources, pixelBytes});
    m_engine.dropDecodedPixels();
    pictures::PictureDecodes asked;
    QVERIFY(!kept.forEachStrip([&](int, const QImage &) {
        form->Picture1->grab();
        asked = m_engine.decodes();
        form->close();
        return false;
    }));
    QCOMPARE(asked.queued, 1);
    QTRY_VERIFY(!form);
    QTRY_COMPARE(m_engine.decodes().queued, 0);
    QCOMPARE(m_engine.decodes().tiles, asked.tiles);
    QCOMPARE(m_engine.memoryUse().pixels, 0);
}

void tst_Pictures::jpegPartsFarFromTheTop_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<bool>("throughIndex");
    const QImage photo = fixtures::photo(QSize(1200, 2000), {.seed = 3, .amplitude = 32});
    const QImage grey = photo.convertToFormat(QImage::Format_Grayscale8);
    const QList<QSize> full = {QSize(1, 1), QSize(1, 1), QSize(1, 1)};
    const QRect bottom(300, 1700, 700, 300);
    const QRect middle(0, 900, 1200, 200);
    QTest::newRow("4:2:0, bottom") << fixtures::jpegWritten(photo, {}) << bottom << true;
    QTest::newRow("4:2:0, middle") << fixtures::jpegWritten(photo, {}) << middle << true;
    QTest::newRow("4:4:4, bottom")
        << fixtures::jpegWritten(photo, {.sampling = full}) << bottom << true;
    QTest::newRow("grey, bottom") << fixtures::jpegWritten(grey, {}) << bottom << true;
    QTest::newRow("restart markers, bottom")
        << fixtures::jpegWritten(photo, {.restartMcus = 7}) << bottom << true;
    QTest::newRow("restart rows, 4:4:4, middle")
        << fixtures::jpegWritten(photo, {.sampling = full, .restartRows = 1}) << middle << true;
    QTest::newRow("near the top") << fixtures::jpegWritten(photo, {}) << QRect(0, 100, 600, 300)
                                  << false;
    QTest::newRow("progressive, not indexed")
        << fixtures::jpegWritten(photo, {.progressive = true}) << bottom << false;
}

// A part of a large JPEG far from its top is decoded through the index of its data, from a band
// JPEG of its rows, to exactly the pixels of the whole decode; a file the index refuses, and a
// part near the top, are decoded from the file's start.
void tst_Pictures::jpegPartsFarFromTheTop()
{
    QFETCH(QByteArray, file);
    QFETCH(QRect, area);
    QFETCH(bool, throughIndex);
    const QString name = path("tall.jpg");
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(file), file.size());
    }
    pictures::OpenedPicture opened =
        pictures::openPicture(m_engine, name, [](QSize) { return QRect(); });
    QCOMPARE(opened.error, pictures::LoadError::None);
    const pictures::Picture picture = opened.picture;
    const QImage expected = rgb32(picture.toImage());
    QCOMPARE(expected.size(), QSize(1200, 2000));

    // Twice: the index is made by the first, used as it is by the second.
    for (int pass = 0; pass < 2; ++pass) {
        m_engine.dropDecodedPixels();
        const quint64 bandsBefore = m_engine.decodes().bands;
        pictures::TilesInView view;
        QObject receiver;
        std::optional<bool> done;
        picture.request(area, view, &receiver, [&done](bool decoded) { done = decoded; });
        QTRY_VERIFY(done.has_value());
        QVERIFY(*done);
        QCOMPARE(m_engine.decodes().bands - bandsBefore, quint64(throughIndex ? 1 : 0));

        QImage drawn(area.size(), QImage::Format_RGB32);
        drawn.fill(Qt::magenta);
        {
            QPainter painter(&drawn);
            QVERIFY(picture.draw(painter, -area.topLeft(), area, view).isEmpty());
        }
        QCOMPARE(drawn, expected.copy(area));
    }
}

// When neither memory nor the cache file can take a file's bytes, it opens like any file that
// fails, and the status bar says why.
void tst_Pictures::noRoomForTheFile()
{
    const QString file = write(path("a.bmp"), QSize(40, 30), "bmp");
    QCOMPARE(Module1::OpenPictureFile(*m_main, file), 0);
    pictures::PictureBudgets budgets = m_budgets;
    budgets.sources = 0;
    m_engine.setBudgets(budgets);
    // The cache folder cannot be made: a file stands in its place.
    QVERIFY(QDir().mkpath(path("cache")));
    QFile blocker(path("cache/pelorin"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QList<Form1 *> before = fixtures::pictureWindows(*m_main);
    QCOMPARE(Module1::OpenPictureFile(*m_main, file), -1);
    QCOMPARE(fixtures::pictureWindows(*m_main), before);
    QCOMPARE(m_main->notice().text(),
        QStringLiteral("%1 not opened: a file stands where the cache folder %2 should be")
            .arg(file, path("cache/pelorin")));
}

enum class CacheTrouble { FileInItsPlace, SymbolicLink, Full };

void tst_Pictures::noRoomForManyFiles_data()
{
    QTest::addColumn<CacheTrouble>("trouble");
    QTest::addColumn<QString>("reason"); // %1 the cache folder

    QTest::newRow("a file where the cache folder should be")
        << CacheTrouble::FileInItsPlace
        << QStringLiteral("a file stands where the cache folder %1 should be");
    QTest::newRow("the cache folder a symbolic link")
        << CacheTrouble::SymbolicLink << QStringLiteral("the cache folder %1 is a symbolic link");
    QTest::newRow("the cache folder's disk full")
        << CacheTrouble::Full << QStringLiteral("the cache folder %1 is full");
}

// Of a list of 40 files, the sources' budget takes 5 and the cache file none of the others: once
// the list has opened, the status bar tells how many did not and the true reason, not memory.
void tst_Pictures::noRoomForManyFiles()
{
    QFETCH(CacheTrouble, trouble);
    QFETCH(QString, reason);

    const QString first = write(path("p01.bmp"), QSize(40, 30), "bmp");
    QStringList files {first};
    for (int i = 2; i <= 40; ++i) {
        files.append(path(QStringLiteral("p%1.bmp").arg(i, 2, 10, QLatin1Char('0'))));
        QVERIFY(QFile::copy(first, files.last()));
    }
    pictures::PictureBudgets budgets = m_budgets;
    budgets.sources = m_engine.memoryUse().sources + 5 * QFileInfo(first).size();
    m_engine.setBudgets(budgets);

    const QString folder = path("cache/pelorin");
    std::optional<fixtures::Tmpfs> small;
    switch (trouble) {
    case CacheTrouble::FileInItsPlace: {
        QVERIFY(QDir().mkpath(path("cache")));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        break;
    }
    case CacheTrouble::SymbolicLink:
        QVERIFY(QDir().mkpath(path("cache")) && QDir().mkpath(path("notes")));
        QVERIFY(QFile::link(path("notes"), folder));
        break;
    case CacheTrouble::Full:
        // Not a file more: so the cache file is not made, here nor for the rest of the process.
        small.emplace(QFile::encodeName(path("cache")), "size=1m,nr_inodes=16");
        if (!small->mounted())
            QSKIP("mounting a small file system needs root");
        QVERIFY(QDir().mkpath(folder));
        int fillers = 0;
        while (
            QFile(path(QStringLiteral("cache/filler%1").arg(fillers))).open(QIODevice::WriteOnly))
            ++fillers;
        break;
    }

    m_main->openingQueue().add(files);
    QVERIFY(fixtures::openingsDone(*m_main));
    QCOMPARE(fixtures::pictureWindows(*m_main).size(), 5);
    QCOMPARE(
        m_main->notice().text(), QStringLiteral("35 files not opened: %1").arg(reason.arg(folder)));
    if (trouble == CacheTrouble::SymbolicLink)
        QCOMPARE(fixtures::entriesOf(QFile::encodeName(path("notes"))), QList<QByteArray>());
}

void tst_Pictures::notOpenedNotice_data()
{
    QTest::addColumn<QStringList>("failures"); // of a.jpg, b.jpg... in turn
    QTest::addColumn<QString>("notice"); // %1 the cache folder, %2 the files' folder

    QTest::newRow("none") << QStringList() << QString();
    QTest::newRow("one file short of memory")
        << QStringList {"memory"} << QStringLiteral("Not enough memory to open %2/a.jpg");
    QTest::newRow("one file the cache folder had no room for")
        << QStringList {"full"}
        << QStringLiteral("%2/a.jpg not opened: the cache folder %1 is full");
    QTest::newRow("files that fail without a word")
        << QStringList {"no picture", "damaged"} << QString();
    QTest::newRow("one of them for a reason")
        << QStringList {"no picture", "memory", "damaged"}
        << QStringLiteral("Not enough memory to open %2/b.jpg");
    QTest::newRow("many for one reason")
        << QStringList {"link", "link", "link"}
        << QStringLiteral("3 files not opened: the cache folder %1 is a symbolic link");
    QTest::newRow("many for two reasons, the most common first")
        << QStringList {"memory", "full", "no picture", "full"}
        << QStringLiteral("3 files not opened: the cache folder %1 is full (2), not enough "
                          "memory (1)");
}

// What the status bar says of the files of one opening that failed, as the opening queue and
// a single open tell it.
void tst_Pictures::notOpenedNotice()
{
    QFETCH(QStringList, failures);
    QFETCH(QString, notice);

    using pictures::CacheFailure;
    using pictures::LoadError;
    QList<Module1::NotOpened> told;
    for (qsizetype i = 0; i < failures.size(); ++i) {
        pictures::OpenedPicture opened;
        const QString &why = failures.at(i);
        opened.error = why == "memory" ? LoadError::OutOfMemory
            : why == "no picture"      ? LoadError::NotAPicture
            : why == "damaged"         ? LoadError::Damaged
                                       : LoadError::NotKept;
        opened.cacheFailure = why == "full" ? CacheFailure::Full
            : why == "link"                 ? CacheFailure::SymbolicLink
                                            : CacheFailure::None;
        const QString reason = Module1::NotOpenedReason(opened);
        if (!reason.isEmpty())
            told.append({path(QStringLiteral("%1.jpg").arg(QChar(char16_t(u'a' + i)))), reason});
    }
    // Not arg(): a row may hold %2 alone.
    notice.replace("%1", path("cache/pelorin")).replace("%2", m_dir->path());
    QCOMPARE(Module1::NotOpenedNotice(told), notice);
}

// The files of a list that a test holds back: each waits until the test opens the gate, so
// that a list is still opening when the test needs it to be, however fast the machine.
class Gate
{
public:
    Gate(pictures::Engine &engine, QStringList held)
        : m_engine(&engine)
        , m_held(std::move(held))
    {
    }

    // Lets every held file through, now and from now on.
    void open()
    {
        const std::lock_guard lock(m_lock);
        m_open = true;
        m_opened.notify_all();
    }

    // Files read and checked so far.
    int checked() const { return m_checked.load(); }

    static OpeningQueue::Opener opener(const std::shared_ptr<Gate> &gate)
    {
        return [gate](const QString &path, const std::function<QRect(QSize)> &inView) {
            if (gate->m_held.contains(path)) {
                std::unique_lock lock(gate->m_lock);
                gate->m_opened.wait(lock, [&] { return gate->m_open; });
            }
            pictures::OpenedPicture opened = pictures::openPicture(*gate->m_engine, path, inView);
            ++gate->m_checked;
            return opened;
        };
    }

    // As opener(), but a held file is opened first and then waits at the gate halfway through
    // its rows, holding the working memory that going through them takes.
    static OpeningQueue::Opener holdingWorkingMemory(const std::shared_ptr<Gate> &gate)
    {
        return [gate](const QString &path, const std::function<QRect(QSize)> &inView) {
            pictures::OpenedPicture opened = pictures::openPicture(*gate->m_engine, path, inView);
            if (gate->m_held.contains(path)) {
                opened.picture.forEachStrip([&](int, const QImage &) {
                    std::unique_lock lock(gate->m_lock);
                    ++gate->m_holding;
                    gate->m_opened.wait(lock, [&] { return gate->m_open; });
                    --gate->m_holding;
                    return false;
                });
            }
            ++gate->m_checked;
            return opened;
        };
    }

    // Checkers waiting at the gate with working memory held.
    int holding()
    {
        const std::lock_guard lock(m_lock);
        return m_holding;
    }

private:
    pictures::Engine *const m_engine;
    const QStringList m_held;
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false;
    int m_holding = 0;
    std::atomic<int> m_checked {0};
};

// Opens the gate should the test still be running after a long while, so that a test whose
// interface thread waits for a held checker fails instead of hanging.
class Watchdog
{
public:
    explicit Watchdog(std::shared_ptr<Gate> gate)
        : m_thread([this, gate = std::move(gate)] {
            std::unique_lock lock(m_lock);
            if (!m_ended.wait_for(lock, std::chrono::minutes(1), [&] { return m_done; })) {
                m_fired = true;
                gate->open();
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(m_lock);
            m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }

    bool fired()
    {
        const std::lock_guard lock(m_lock);
        return m_fired;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;
};

// While a list of files opens the program answers, and what the user does meanwhile is safe:
// stepping, closing windows, another list queued behind joins the run's count; the windows still
// come in their order and no file is touched. A list queued once the run has ended counts anew.
void tst_Pictures::usedWhileFilesOpen()
{
    QStringList first, second, third;
    for (int i = 0; i < 26; ++i) {
        const QString file = write(path(QStringLiteral("f%1.jpg").arg(i)), QSize(900 + i, 700), "jpeg");
        (i < 16 ? first : i < 24 ? second : third).append(file);
    }
    QMap<QString, QByteArray> before;
    for (const QString &file : first + second + third) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        before[file] = f.readAll();
    }
    // All but the first three of the first list wait for the test's word.
    const auto gate = std::make_shared<Gate>(m_engine, first.mid(3));
    const auto opened = qScopeGuard([&] { gate->open(); });
    m_main->openingQueue().setOpener(Gate::opener(gate));

    m_main->openingQueue().add(first);
    QVERIFY(!m_main->openingQueue().isIdle());
    QVERIFY(m_main->notice().text().startsWith(QStringLiteral("Opening 1 of 16")));
    // Once three have come: a step, a window closed, and the second list behind the first.
    QTRY_COMPARE(fixtures::pictureWindows(*m_main).size(), 3);
    QCOMPARE(m_main->notice().text(), QStringLiteral("Opening 4 of 16"));
    Module1::OpenDroppedFiles(*m_main, nullptr); // nothing to read: nothing queued
    QTest::keyClick(m_main->windowHandle(), Qt::Key_Space);
    fixtures::pictureWindows(*m_main).first()->Unload();
    m_main->openingQueue().add(second);
    QCOMPARE(m_main->notice().text(), QStringLiteral("Opening 4 of 24"));
    gate->open();
    QVERIFY(fixtures::openingsDone(*m_main));

    QStringList captions;
    for (Form1 *form : fixtures::pictureWindows(*m_main))
        captions.append(form->Caption());
    QCOMPARE(captions, (first + second).mid(1));
    QCOMPARE(m_main->notice().text(), QString());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    m_main->openingQueue().add(third);
    QCOMPARE(m_main->notice().text(), QStringLiteral("Opening 1 of 2"));
    QVERIFY(fixtures::openingsDone(*m_main));
    QCOMPARE(fixtures::pictureWindows(*m_main).size(), 25);
    for (const QString &file : first + second + third) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before[file]);
    }
}

enum class Held { Menu, DeleteQuestion, SaveAs, PrintPreview, MultipleOpen };

// While a menu is open or a modal dialog runs, no window comes: it would become active and take
// the menu bar, and the menu the user is in, away, or change the window that the dialog acts
// on (Delete's question, Save As, Print Preview's Print). They come in their order once it has
// closed, and the window active before is still the one acted on.
void tst_Pictures::windowsWaitForMenusAndDialogs_data()
{
    QTest::addColumn<Held>("held");
    QTest::newRow("a menu") << Held::Menu;
    QTest::newRow("Delete's question") << Held::DeleteQuestion;
    QTest::newRow("Save As") << Held::SaveAs;
    QTest::newRow("Print Preview") << Held::PrintPreview;
    QTest::newRow("Multiple File Select") << Held::MultipleOpen;
}

void tst_Pictures::windowsWaitForMenusAndDialogs()
{
    QFETCH(Held, held);
    QStringList files;
    for (int i = 0; i < 6; ++i)
        files.append(write(path(QStringLiteral("w%1.bmp").arg(i)), QSize(300 + i, 200), "bmp"));
    const auto gate = std::make_shared<Gate>(m_engine, files.mid(1));
    const auto opened = qScopeGuard([&] {
        gate->open();
        platform::setDialogAnswerer({});
        platform::setFileAnswerer({});
    });
    m_main->openingQueue().setOpener(Gate::opener(gate));
    m_main->openingQueue().add(files);
    QTRY_COMPARE(fixtures::pictureWindows(*m_main).size(), 1);
    Form1 *const active = fixtures::pictureWindows(*m_main).first();
    QCOMPARE(m_main->ActiveForm(), active);

    // Lets the held files through and gives their windows every chance to come: once one more
    // has been checked, its window would come at the next pass. Files are checked only so far
    // ahead of their windows, fewer on fewer cores, so not all of them need be.
    bool ran = false;
    const auto whileHeld = [&] {
        gate->open();
        QTRY_VERIFY(gate->checked() > 1);
        QTest::qWait(100);
        QCOMPARE(fixtures::pictureWindows(*m_main).size(), 1);
        QCOMPARE(m_main->ActiveForm(), active);
        QVERIFY(!m_main->openingQueue().isIdle());
        ran = true;
    };
    const auto answer = [&](QDialog &) {
        whileHeld();
        return int(QDialog::Rejected);
    };
    switch (held) {
    case Held::Menu: {
        QMenu menu;
        menu.addAction(QStringLiteral("E&xit"));
        menu.popup(QPoint(10, 10));
        QTRY_VERIFY(QApplication::activePopupWidget() == &menu);
        whileHeld();
        menu.close();
        break;
    }
    case Held::DeleteQuestion:
        platform::setDialogAnswerer(answer);
        fixtures::pictureMenuItem(active, "mFileDelete")->trigger();
        break;
    case Held::SaveAs:
        platform::setFileAnswerer([&](const platform::FileRequest &) {
            whileHeld();
            return std::optional<platform::FileAnswer>();
        });
        fixtures::pictureMenuItem(active, "mFileSaveAs")->trigger();
        break;
    case Held::PrintPreview:
        platform::setDialogAnswerer(answer);
        fixtures::pictureMenuItem(active, "mPrintPreview")->trigger();
        break;
    case Held::MultipleOpen:
        platform::setDialogAnswerer(answer);
        fixtures::pictureMenuItem(active, "mFileMultipleOpen")->trigger();
        break;
    }
    QVERIFY(ran);
    QVERIFY(QFile::exists(files.first()));
    QVERIFY(fixtures::openingsDone(*m_main));
    QStringList captions;
    for (Form1 *form : fixtures::pictureWindows(*m_main))
        captions.append(form->Caption());
    QCOMPARE(captions, files);
}

enum class Command { Copy, Save, PrintPreview };

// The interface thread never waits for the checkers of a list opening in the background: with
// the working budget taken by a checker held at the gate, Copy, Save and Print Preview still do
// their work, each within what it takes itself, while the checker is held.
void tst_Pictures::commandsNeverWaitForCheckers_data()
{
    QTest::addColumn<Command>("command");
    QTest::newRow("Copy") << Command::Copy;
    QTest::newRow("Save") << Command::Save;
    QTest::newRow("Print Preview") << Command::PrintPreview;
}

void tst_Pictures::commandsNeverWaitForCheckers()
{
    QFETCH(Command, command);
    const QSize size(300, 200);
    const QString file = write(path("shown.bmp"), size, "bmp");
    // A strip of 64 rows of it takes almost all of the budget below.
    const QString held = write(path("held.bmp"), QSize(900, 64), "bmp");
    const QImage expected = rgb32(pictures::loadPicture(file).image);
    QCOMPARE(Module1::OpenPictureFile(*m_main, file), 0);
    auto *form = qobject_cast<Form1 *>(m_main->ActiveForm());
    QVERIFY(form);
    QTRY_COMPARE(m_engine.decodes().queued, 0);
    // A bitmap's whole decode takes the working memory of its pixels: with that the whole
    // budget, any the checker holds is in the way of any of the three commands.
    m_engine.setBudgets(
        {m_budgets.pixels, m_budgets.sources, qint64(size.width()) * size.height() * 4});
    m_engine.dropDecodedPixels();

    const auto gate = std::make_shared<Gate>(m_engine, QStringList {held});
    const auto opened = qScopeGuard([&] { gate->open(); });
    Watchdog watchdog(gate);
    m_main->openingQueue().setOpener(Gate::holdingWorkingMemory(gate));
    m_main->openingQueue().add({held});
    QTRY_COMPARE(gate->holding(), 1);

    // The preview's page, as it shows while it runs.
    const auto previewPage = [&] {
        QImage shown;
        const fixtures::ModalScript script([&] {
            if (auto *preview = qobject_cast<PreViewDlg *>(QApplication::activeModalWidget()))
                shown = preview->Picture1->grab().toImage();
        });
        fixtures::pictureMenuItem(form, "mPrintPreview")->trigger();
        return shown;
    };
    bool whileHeld = false;
    QImage page;
    switch (command) {
    case Command::Copy:
        QCOMPARE(Module1::CopyActivePicture(*m_main), 0);
        QVERIFY(fixtures::copiesDone(*m_main));
        whileHeld = gate->holding() == 1;
        QCOMPARE(rgb32(QGuiApplication::clipboard()->image()), expected);
        break;
    case Command::Save:
        QCOMPARE(Module1::SavePictureWindow(*form), 0);
        whileHeld = gate->holding() == 1;
        QCOMPARE(rgb32(QImage(file)), expected);
        break;
    case Command::PrintPreview:
        page = previewPage();
        whileHeld = gate->holding() == 1;
        break;
    }
    QVERIFY(!watchdog.fired());
    QVERIFY(whileHeld);
    gate->open();
    QVERIFY(fixtures::openingsDone(*m_main));
    QCOMPARE(fixtures::pictureWindows(*m_main).size(), 2);
    if (command == Command::PrintPreview) {
        // The same page as a preview with nothing in the way shows.
        m_main->workspace()->setActiveSubWindow(form);
        QVERIFY(!page.isNull());
        QCOMPARE(page, previewPage());
    }
}

QTEST_MAIN(tst_Pictures)
#include "tst_pictures.moc"
