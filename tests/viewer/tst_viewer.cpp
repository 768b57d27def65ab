// Opening pictures into picture windows: the fit rule, bad input, drops and the Open dialog; and
// the arithmetic of arranging and placing the windows.
#include <sys/stat.h>
#include <unistd.h>

#include <QMdiArea>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "pictures/Engine.h"
#include "app/MDIForm1.h"
#include "platform/Modal.h"
#include "files/NativePath.h"
#include "platform/PictureBox.h"
#include "platform/StatusBar.h"
#include "platform/WindowGeometry.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Windows.h"
#include "viewer/Arrangement.h"
#include "viewer/Form1.h"
#include "viewer/Module1.h"
#include "viewer/WindowFit.h"

using fixtures::writeFile;
using fixtures::writePicture;

// Makes the type known to Qt's meta-type system, through which addColumn() and QFETCH pass the
// QList<CascadedWindow> column of cascading().
Q_DECLARE_METATYPE(CascadedWindow)

class tst_Viewer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these four by name: the two TestCase slots once around the whole run, init()
    // and cleanup() around each test function and again around each of its data rows. A row
    // therefore starts with a new main window but shares the files in m_dir.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // A slot ending in _data fills the table for the slot of the same name without the suffix,
    // which then runs once per row. Renaming one of a pair without the other leaves its QFETCH
    // calls with no data.
    void fitRule_data();
    void fitRule();
    void cascading_data();
    void cascading();
    void tiling_data();
    void tiling();
    void newWindowPosition_data();
    void newWindowPosition();
    void fittedWindows_data();
    void fittedWindows();
    void goodInput_data();
    void goodInput();
    void badInput_data();
    void badInput();
    void sameFileTwice();
    void dropOpensEachFileInOrder();
    void dropOfNamesWithZeroBytes();
    void dropWithoutFileList();
    void openDialog();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Builds the same name on each call, so the file goodInput_data() creates is the one
    // cleanupTestCase() unlinks. The bytes FF and FE occur nowhere in UTF-8, so the name is put
    // together as bytes and only then turned into a QString.
    QString notUtf8Name() const
    {
        return files::pathFromNative(QFile::encodeName(path("x")) + "\xFF\xFE.bmp");
    }
    // Dereferences m_main, so it can be called only between init() and cleanup().
    QList<Form1 *> windows() const { return fixtures::pictureWindows(*m_main); }
    // Null when no form is active or the active one is not a Form1; tests that go on to use the
    // form check for that first.
    Form1 *activeWindow() const { return qobject_cast<Form1 *>(m_main->ActiveForm()); }

    // Holds every file the tests write and is removed with the test object, which is after
    // cleanupTestCase() has run.
    QTemporaryDir m_dir;
    // One engine serves all the main windows in turn. Being a member, it outlives each MDIForm1
    // that init() builds on it.
    pictures::Engine m_engine;
    // Owned here: init() creates it, cleanup() deletes it and sets it back to null.
    MDIForm1 *m_main = nullptr;
};

void tst_Viewer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The three pictures differ in size, so a window's picture size tells which file it shows.
    // Later tests compare against 100 x 50 for a.bmp and 64 x 48 for c.jpg.
    writePicture(path("a.bmp"), QSize(100, 50), "bmp");
    writePicture(path("b.gif"), QSize(30, 20), "gif");
    writePicture(path("c.jpg"), QSize(64, 48), "jpeg");
    // Plain text under a picture's extension: the file that must fail to open in badInput(), in
    // the drop test and in the dialog test.
    writeFile(path("notes.bmp"), "just some text\n");
}

// QTemporaryDir cannot remove a name that is not valid UTF-8.
void tst_Viewer::cleanupTestCase()
{
    ::unlink(files::pathToNative(notUtf8Name()).constData());
}

void tst_Viewer::init()
{
    m_main = new MDIForm1(m_engine);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main));
}

void tst_Viewer::cleanup()
{
    delete m_main;
    m_main = nullptr;
    // openDialog() installs a callback that refers to its own local variables. It has to go before
    // another test could reach it, since those variables ended with that function.
    platform::setFileAnswerer({});
    // Checked last, so the steps above have run even if it fails. A top-level widget still alive
    // here was not owned by the main window and would carry over into the next test.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_Viewer::fitRule_data()
{
    QTest::addColumn<QRectF>("outer");
    QTest::addColumn<QSizeF>("inner");
    QTest::addColumn<QSizeF>("box");
    QTest::addColumn<QRectF>("fitted");

    // The frame is outer minus inner: 3225 - 3105 = 120 wide and 1125 - 735 = 390 high. Added to
    // the box of 1560 x 810 it gives 1680 x 1200, and the top left corner stays put.
    QTest::newRow("grows") << QRectF(300, 450, 3225, 1125) << QSizeF(3105, 735) << QSizeF(1560, 810)
                           << QRectF(300, 450, 1680, 1200);
    // At 15 twips a pixel this box is 12004 x 9004 pixels, a 12000 x 9000 picture with its border
    // of 4. The rule applies no upper limit at this size.
    QTest::newRow("larger than any workspace")
        << QRectF(0, 0, 3225, 1125) << QSizeF(3105, 735) << QSizeF(180060, 135060)
        << QRectF(0, 0, 180180, 135450);
    // The same frame of 120 x 390 around 787.5 x 412.5 must give 907.5 x 802.5, with the halves
    // neither rounded nor cut off.
    QTest::newRow("fractional twips of a scaled screen")
        << QRectF(15, 15, 1000, 500) << QSizeF(880, 110) << QSizeF(787.5, 412.5)
        << QRectF(15, 15, 907.5, 802.5);
}

void tst_Viewer::fitRule()
{
    QFETCH(QRectF, outer);
    QFETCH(QSizeF, inner);
    QFETCH(QSizeF, box);
    QFETCH(QRectF, fitted);
    QCOMPARE(fittedWindow(outer, inner, box), fitted);
    // The result is optional: for a width that no window could have, the rule returns nothing
    // instead of a rectangle.
    QVERIFY(!fittedWindow(outer, inner, QSizeF(1e30, 100)));
}

void tst_Viewer::cascading_data()
{
    using Window = CascadedWindow;
    QTest::addColumn<QList<Window>>("windows");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QList<QRect>>("placed");
    // The rows give each window as its size, its minimum size and the height of its title bar.
    const QSize minimum(40, 30);
    QTest::newRow("each keeps its size, one title bar further")
        << QList<Window> {{{100, 50}, minimum, 20}, {{60, 40}, minimum, 20}} << QSize(300, 200)
        << QList<QRect> {{0, 0, 100, 50}, {20, 20, 60, 40}};
    // The second window starts at 20, the first one's title bar. The third starts at 20 + 30 = 50,
    // using the second one's bar and not its own.
    QTest::newRow("the step is the title bar of the window above")
        << QList<Window> {{{50, 50}, minimum, 20}, {{50, 50}, minimum, 30}, {{50, 50}, minimum, 20}}
        << QSize(300, 200) << QList<QRect> {{0, 0, 50, 50}, {20, 20, 50, 50}, {50, 50, 50, 50}};
    // The second window starts at 20, 20, which leaves 280 x 180 of the area, and is cut to
    // exactly that.
    QTest::newRow("a window reaching beyond just fits")
        << QList<Window> {{{400, 300}, minimum, 20}, {{400, 300}, minimum, 20}} << QSize(300, 200)
        << QList<QRect> {{0, 0, 300, 200}, {20, 20, 280, 180}};
    QTest::newRow("the minimum wins over a smaller fitted size")
        << QList<Window> {{{20, 20}, minimum, 20}} << QSize(300, 200)
        << QList<QRect> {{0, 0, 40, 30}};
    // A third of the area is 100 x 30. The fourth window, at 60, 60, is cut to 240 x 30 and just
    // meets that height. A fifth at 80, 80 would have 10 left, so it starts again at 0, 0.
    QTest::newRow("cut down to a third of the area, then back at the corner")
        << QList<Window> {{{400, 300}, minimum, 20}, {{400, 300}, minimum, 20},
               {{400, 300}, minimum, 20}, {{400, 300}, minimum, 20}, {{400, 300}, minimum, 20}}
        << QSize(300, 90)
        << QList<QRect> {{0, 0, 300, 90}, {20, 20, 280, 70}, {40, 40, 260, 50}, {60, 60, 240, 30},
               {0, 0, 300, 90}};
    // A third of the height is 26.7 and the windows are only 25 high. At 60, 60 just 20 remain,
    // which the minimum height would allow, yet the fourth window goes back to the corner at full
    // size.
    QTest::newRow("not cut when smaller than a third: back at the corner instead")
        << QList<Window> {{{50, 25}, {40, 20}, 20}, {{50, 25}, {40, 20}, 20},
               {{50, 25}, {40, 20}, 20}, {{50, 25}, {40, 20}, 20}}
        << QSize(300, 80)
        << QList<QRect> {{0, 0, 50, 25}, {20, 20, 50, 25}, {40, 40, 50, 25}, {0, 0, 50, 25}};
    // No step fits here, so both windows lie at the corner in their minimum size, reaching out of
    // the area.
    QTest::newRow("area smaller than a window")
        << QList<Window> {{{50, 50}, minimum, 20}, {{50, 50}, minimum, 20}} << QSize(30, 20)
        << QList<QRect> {{0, 0, 40, 30}, {0, 0, 40, 30}};
}

void tst_Viewer::cascading()
{
    QFETCH(QList<CascadedWindow>, windows);
    QFETCH(QSize, area);
    QFETCH(QList<QRect>, placed);
    QCOMPARE(cascadeWindows(windows, area), placed);
}

void tst_Viewer::tiling_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QList<QRect>>("tiles");
    QTest::newRow("one") << 1 << QSize(50, 20) << QSize(300, 200)
                         << QList<QRect> {{0, 0, 300, 200}};
    // 100 / 3 is 33, and the last row takes the odd pixel, so the tiles cover the area without a
    // gap.
    QTest::newRow("rows share what the division leaves")
        << 3 << QSize(50, 20) << QSize(300, 100)
        << QList<QRect> {{0, 0, 300, 33}, {0, 33, 300, 33}, {0, 66, 300, 34}};
    // Five rows of at least 40 do not fit into 100, two do. The first row holds three windows of
    // 300 / 3 = 100, the last one two of 300 / 2 = 150.
    QTest::newRow("too many for one to a row: side by side, fewer and wider in the last row")
        << 5 << QSize(50, 40) << QSize(300, 100)
        << QList<QRect> {{0, 0, 100, 50}, {100, 0, 100, 50}, {200, 0, 100, 50}, {0, 50, 150, 50},
               {150, 50, 150, 50}};
    // Two columns of 120 need 240 but have 200. The second column moves left to 200 - 120 = 80,
    // overlapping the first by 40 instead of leaving the area.
    QTest::newRow("too narrow: overlapping, inside the area")
        << 4 << QSize(120, 50) << QSize(200, 100)
        << QList<QRect> {{0, 0, 120, 50}, {80, 0, 120, 50}, {0, 50, 120, 50}, {80, 50, 120, 50}};
    QTest::newRow("area smaller than a window")
        << 2 << QSize(120, 50) << QSize(100, 40) << QList<QRect> {{0, 0, 120, 50}, {0, 0, 120, 50}};
}

void tst_Viewer::tiling()
{
    QFETCH(int, count);
    QFETCH(QSize, minimum);
    QFETCH(QSize, area);
    QFETCH(QList<QRect>, tiles);
    QCOMPARE(tileWindows(count, minimum, area), tiles);
}

void tst_Viewer::newWindowPosition_data()
{
    QTest::addColumn<std::optional<QPoint>>("previous");
    QTest::addColumn<QPoint>("next");
    QTest::newRow("the first") << std::optional<QPoint>() << QPoint(0, 0);
    QTest::newRow("one step on") << std::optional<QPoint>(QPoint(40, 40)) << QPoint(60, 60);
    // 279 + 20 = 299 and 179 + 20 = 199 are the last pixel column and row inside 300 x 200, so
    // this position still counts as inside.
    QTest::newRow("starting on the last column and row")
        << std::optional<QPoint>(QPoint(279, 179)) << QPoint(299, 199);
    // 280 + 20 = 300 is one past the last column. Both coordinates start over, although y would
    // still have been inside at 30.
    QTest::newRow("right of the area") << std::optional<QPoint>(QPoint(280, 10)) << QPoint(0, 0);
    QTest::newRow("below the area") << std::optional<QPoint>(QPoint(10, 180)) << QPoint(0, 0);
}

// In an area of 300 x 200, 20 apart.
void tst_Viewer::newWindowPosition()
{
    QFETCH(std::optional<QPoint>, previous);
    QFETCH(QPoint, next);
    QCOMPARE(nextCascadePosition(previous, 20, QSize(300, 200)), next);
}

void tst_Viewer::fittedWindows_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1 x 1") << QSize(1, 1);
    QTest::newRow("100 x 50") << QSize(100, 50);
    QTest::newRow("300 x 200") << QSize(300, 200);
    QTest::newRow("larger than the workspace") << QSize(900, 700);
}

// The inner area is the picture box, the box is the picture plus its border, the window stays
// where the workspace placed it, and nothing is shrunk to the workspace.
void tst_Viewer::fittedWindows()
{
    QFETCH(QSize, size);
    const QString file = writePicture(path("fit.bmp"), size, "bmp");
    QCOMPARE(Module1::OpenPictureFile(*m_main, file), 0);
    Form1 *form = activeWindow();
    QVERIFY(form);
    QVERIFY(form->isVisible());
    // Each row has a new main window, so this is its first picture window and takes the first
    // cascade position.
    QCOMPARE(form->pos(), QPoint(0, 0));

    const platform::PictureBox *box = form->Picture1;
    QCOMPARE(box->pos(), QPoint(0, 0));
    // The border adds 4 pixels to each dimension, while ScaleWidth and ScaleHeight below count the
    // picture alone, at 15 twips a pixel.
    QCOMPARE(box->size(), size + QSize(4, 4));
    QCOMPARE(box->ScaleWidth(), size.width() * 15.0);
    QCOMPARE(box->ScaleHeight(), size.height() * 15.0);
    const QSizeF inner = platform::innerTwips(form);
    QCOMPARE(inner.height(), box->Height());
    // The title bar's buttons set a minimum width that a tiny picture cannot go below.
    if (form->width() > form->minimumWidth())
        QCOMPARE(inner.width(), box->Width());
    else
        QVERIFY(inner.width() >= box->Width());
    // Keeps the looser check above from hiding a wrong width: a picture 200 pixels wide or more
    // has to take the exact comparison. The 1 x 1 and 100 x 50 rows may take either.
    QVERIFY(size.width() < 200 || form->width() > form->minimumWidth());
    QCOMPARE(form->Picture1->picture().size(), size);
}

void tst_Viewer::goodInput_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");

    const QSize s(40, 30);
    QTest::newRow("bmp") << writePicture(path("p.bmp"), s, "bmp") << s;
    QTest::newRow("gif") << writePicture(path("p.gif"), s, "gif") << s;
    QTest::newRow("jpeg") << writePicture(path("p.jpeg"), s, "jpeg") << s;
    QTest::newRow("ico") << writePicture(path("p.ico"), QSize(32, 32), "ico") << QSize(32, 32);
    // The content decides the format, not the extension: a JPEG called .png opens, while the real
    // PNG in badInput_data() is refused.
    QTest::newRow("jpeg named .png") << writePicture(path("photo.png"), s, "jpeg") << s;
    QTest::newRow("bmp without extension") << writePicture(path("noext"), s, "bmp") << s;
    QTest::newRow("blanks") << writePicture(path("my  holiday pic.jpg"), s, "jpeg") << s;
    QTest::newRow("non-ASCII") << writePicture(path("Übersicht ñ 写真.jpg"), s, "jpeg") << s;
    QTest::newRow("beyond U+FFFF")
        << writePicture(path(QString::fromUtf8("camera \U0001F4F7 \U000200B0.jpg")), s, "jpeg")
        << s;
    QTest::newRow("leading dash") << writePicture(path("-style.bmp"), s, "bmp") << s;
    QTest::newRow("url-like characters") << writePicture(path("a#b?c%41.bmp"), s, "bmp") << s;

    // A name that is not valid UTF-8: written through its raw bytes.
    const QString raw = notUtf8Name();
    // Created under an ordinary name first, then renamed with the raw bytes.
    writePicture(path("latin1.bmp"), s, "bmp");
    ::rename(
        QFile::encodeName(path("latin1.bmp")).constData(), files::pathToNative(raw).constData());
    QTest::newRow("not UTF-8") << raw << s;

    QTest::newRow("12000 x 9000 jpeg")
        << writePicture(path("big.jpg"), QSize(12000, 9000), "jpeg") << QSize(12000, 9000);
}

void tst_Viewer::goodInput()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QCOMPARE(Module1::OpenPictureFile(*m_main, file), 0);
    QCOMPARE(windows().size(), 1);
    Form1 *form = activeWindow();
    QVERIFY(form);
    // The caption is the full path exactly as passed in, so odd characters must come through
    // unchanged.
    QCOMPARE(form->Caption(), file);
    QCOMPARE(form->Picture1->picture().size(), size);
    QCOMPARE(m_main->StatusBar1().panelText(1), QStringLiteral("Width : %1").arg(size.width()));
    QCOMPARE(m_main->StatusBar1().panelText(2), QStringLiteral("Height : %1").arg(size.height()));
}

void tst_Viewer::badInput_data()
{
    QTest::addColumn<QString>("file");

    QTest::newRow("missing") << path("missing.jpg");
    QTest::newRow("empty") << writeFile(path("empty.bmp"), {});
    QTest::newRow("text named .bmp") << path("notes.bmp");
    QTest::newRow("png") << writePicture(path("real.png"), QSize(10, 10), "png");
    QTest::newRow("folder") << m_dir.path();
    // Opening a pipe for reading normally blocks until a writer appears, and none does here; the
    // row must come back with -1 instead of hanging.
    const QString fifo = path("pipe.jpg");
    ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
    QTest::newRow("fifo") << fifo;
    // This device delivers bytes without end, so a loader that reads up to the end of the file
    // would never finish.
    QTest::newRow("device") << QStringLiteral("/dev/zero");
    const QString dangling = path("dangling.jpg");
    QFile::link(path("nowhere.jpg"), dangling);
    QTest::newRow("dangling symlink") << dangling;
    QTest::newRow("missing, not UTF-8")
        << files::pathFromNative(QFile::encodeName(path("gone")) + "\xC3\x28.jpg");
    // The system would end the name at its zero byte and open a.bmp in its place.
    QTest::newRow("zero byte in the name") << path("a.bmp") + QChar(u'\0') + QStringLiteral(".txt");

    // The broken JPEGs below are cut from a real one, so their beginnings are valid and the fault
    // shows only further on. The inner block closes the file once its bytes are read.
    QByteArray jpeg;
    {
        QFile real(writePicture(path("whole.jpg"), QSize(200, 200), "jpeg"));
        QVERIFY(real.open(QIODevice::ReadOnly));
        jpeg = real.readAll();
    }
    QTest::newRow("truncated jpeg") << writeFile(path("cut.jpg"), jpeg.left(jpeg.size() / 2));
    QTest::newRow("jpeg header only") << writeFile(path("head.jpg"), jpeg.left(200));
    // 900 million pixels declared by a file that holds only a header, against the 108 million of
    // the largest picture goodInput() opens.
    QTest::newRow("jpeg declaring 30000 x 30000")
        << writeFile(path("huge.jpg"), fixtures::jpegHeaderOnly(30000, 30000));
    // A GIF's logical screen of 65535 x 65535 and nothing else.
    QTest::newRow("gif declaring 65535 x 65535")
        << writeFile(path("huge.gif"), QByteArray("GIF89a\xFF\xFF\xFF\xFF\x00\x00\x00;", 14));
    QTest::newRow("bmp header only") << writeFile(path("head.bmp"), QByteArray("BM\x36\x00", 4));
}

// No window remains, the panels are empty, and the windows that were open are untouched: the one
// that was active stays active.
void tst_Viewer::badInput()
{
    QFETCH(QString, file);
    // Two windows are opened so that the test can tell the active one, a.bmp, from an inactive
    // one, b.gif.
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("b.gif")), 0);
    Form1 *other = activeWindow();
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("a.bmp")), 0);
    Form1 *before = activeWindow();
    const QRect geometry = before->geometry();

    QCOMPARE(Module1::OpenPictureFile(*m_main, file), -1);
    // Compares the same pointers in the same order, so a window that was closed and opened again
    // would not pass. The extra parentheses keep the macro from splitting the list at its comma.
    QCOMPARE(windows(), (QList<Form1 *> {other, before}));
    QCOMPARE(activeWindow(), before);
    QCOMPARE(before->Caption(), path("a.bmp"));
    QCOMPARE(before->geometry(), geometry);
    QCOMPARE(before->Picture1->picture().size(), QSize(100, 50));
    // After a.bmp opened, the panels held its width and height. The failed opening blanks them
    // even though the window of a.bmp is active again.
    QCOMPARE(m_main->StatusBar1().panelText(1), QString());
    QCOMPARE(m_main->StatusBar1().panelText(2), QString());
}

void tst_Viewer::sameFileTwice()
{
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("a.bmp")), 0);
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("a.bmp")), 0);
    const QList<Form1 *> forms = windows();
    QCOMPARE(forms.size(), 2);
    // A file that is already open gets a second window of its own, which becomes the active one.
    QVERIFY(forms.at(0) != forms.at(1));
    QCOMPARE(forms.at(1)->Caption(), forms.at(0)->Caption());
    QCOMPARE(activeWindow(), forms.at(1));
}

void tst_Viewer::dropOpensEachFileInOrder()
{
    QCOMPARE(Module1::OpenPictureFile(*m_main, path("c.jpg")), 0);
    Form1 *target = activeWindow();

    QMimeData drop;
    // The second entry is not a picture and the third is not a local file. Both are passed over
    // without stopping the entries after them, so two of the four open.
    drop.setUrls({QUrl::fromLocalFile(path("a.bmp")), QUrl::fromLocalFile(path("notes.bmp")),
        QUrl(QStringLiteral("https://example.invalid/x.jpg")), QUrl::fromLocalFile(path("b.gif"))});
    // 0 although one file cannot be opened: the result does not report on single files.
    QCOMPARE(Module1::OpenDroppedFiles(*m_main, &drop), 0);
    // The windows are examined only once the openings that the drop started are done.
    QVERIFY(fixtures::openingsDone(*m_main));

    const QList<Form1 *> forms = windows();
    QCOMPARE(forms.size(), 3);
    QCOMPARE(forms.at(0), target);
    QCOMPARE(target->Caption(), path("c.jpg"));
    QCOMPARE(target->Picture1->picture().size(), QSize(64, 48));
    QCOMPARE(forms.at(1)->Caption(), path("a.bmp"));
    QCOMPARE(forms.at(2)->Caption(), path("b.gif"));
    QCOMPARE(activeWindow(), forms.at(2));
}

// No file's name holds a zero byte, where the system would end it: such an entry of a drop's
// list would open, and later save over, the file its first part names.
void tst_Viewer::dropOfNamesWithZeroBytes()
{
    QMimeData drop;
    const QByteArray a = QUrl::fromLocalFile(path("a.bmp")).toEncoded();
    // The list is written as raw data to hold three entries: a.bmp with an encoded zero byte, a
    // URL with two bare ones, and plain a.bmp. Only the last may open. The explicit length of 9
    // keeps the bare zeros, where a C string would end.
    drop.setData(QStringLiteral("text/uri-list"),
        a + "%00.txt\r\n" + QByteArray("file:\0\0\r\n", 9) + a + "\r\n");
    QCOMPARE(Module1::OpenDroppedFiles(*m_main, &drop), 0);
    QVERIFY(fixtures::openingsDone(*m_main));
    const QList<Form1 *> forms = windows();
    QCOMPARE(forms.size(), 1);
    QCOMPARE(forms.at(0)->Caption(), path("a.bmp"));
}

void tst_Viewer::dropWithoutFileList()
{
    QMimeData text;
    // The text is the path of a picture that exists, yet plain text is not a file list, so the
    // drop is turned down with -1.
    text.setText(path("a.bmp"));
    QCOMPARE(Module1::OpenDroppedFiles(*m_main, &text), -1);
    QVERIFY(fixtures::openingsDone(*m_main));
    QMimeData remoteOnly;
    remoteOnly.setUrls({QUrl(QStringLiteral("https://example.invalid/x.jpg"))});
    // A list with nothing local in it is still a list: the result is 0 and no window opens.
    QCOMPARE(Module1::OpenDroppedFiles(*m_main, &remoteOnly), 0);
    QVERIFY(fixtures::openingsDone(*m_main));
    QVERIFY(windows().isEmpty());
    // No file's name holds a NUL byte; read up to it, the name would be another file's.
    QMimeData nul;
    nul.setUrls({QUrl::fromEncoded(QUrl::fromLocalFile(path("a.bmp")).toEncoded() + "%00.txt")});
    QCOMPARE(Module1::OpenDroppedFiles(*m_main, &nul), 0);
    QVERIFY(fixtures::openingsDone(*m_main));
    QVERIFY(windows().isEmpty());
}

void tst_Viewer::openDialog()
{
    QList<platform::FileRequest> asked;
    std::optional<platform::FileAnswer> answer;
    // The callback stands in for the dialog. It records each request and returns whatever answer
    // holds at that moment, so the test steers the next call by changing answer; an empty one
    // means Cancel.
    platform::setFileAnswerer([&](const platform::FileRequest &request) {
        asked.append(request);
        return answer;
    });

    // Cancel at the first use: nothing opens, and the dialog offered no name.
    QCOMPARE(Module1::OpenWithDialog(*m_main), -1);
    QVERIFY(windows().isEmpty());
    QCOMPARE(asked.last().fileName, QString());
    QCOMPARE(asked.last().defaultExt, QStringLiteral("bmp"));
    QCOMPARE(asked.last().filters.size(), 4);

    // The name and the filter number 3 both have to come back as the proposal in the next request.
    answer = platform::FileAnswer {path("b.gif"), 3};
    QCOMPARE(Module1::OpenWithDialog(*m_main), 0);
    QCOMPARE(activeWindow()->Caption(), path("b.gif"));

    // A chosen file that fails still fails, and is offered next time like any choice.
    answer = platform::FileAnswer {path("notes.bmp"), 1};
    QCOMPARE(Module1::OpenWithDialog(*m_main), -1);
    QCOMPARE(asked.last().fileName, path("b.gif"));
    QCOMPARE(asked.last().filterIndex, 3);

    answer.reset();
    // Cancelling opens nothing, and the request still proposes the file that failed before it. The
    // one window left is that of b.gif.
    QCOMPARE(Module1::OpenWithDialog(*m_main), -1);
    QCOMPARE(asked.last().fileName, path("notes.bmp"));
    QCOMPARE(windows().size(), 1);
}

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included below; without
// it the class has no meta-object and the program does not link.
QTEST_MAIN(tst_Viewer)
#include "tst_viewer.moc"
