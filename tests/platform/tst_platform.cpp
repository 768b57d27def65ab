// The platform layer: file names, twips, filters, number format, loading and the real Open dialog.
#include <atomic>
#include <thread>
#include <cstring>
#include <optional>

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMimeData>
#include <QMutex>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <QtEndian>

#include <fcntl.h>
#include <unistd.h>

#include "pictures/Engine.h"
#include "pictures/PictureInAdvance.h"
#include "pictures/BitmapRows.h"
#include "platform/Clipboard.h"
#include "platform/CommonDialog.h"
#include "platform/FileFilter.h"
#include "pictures/JpegFile.h"
#include "platform/MessageBox.h"
#include "platform/Modal.h"
#include "files/NativePath.h"
#include "platform/NumberFormat.h"
#include "pictures/Picture.h"
#include "platform/PictureBox.h"
#include "pictures/PictureFile.h"
#include "pictures/PngEncoder.h"
#include "platform/StartUpInAdvance.h"
#include "platform/Twips.h"
#include "pictures/WorkerThread.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ModalScript.h"
#include "tests/support/ThreadShim.h"

using fixtures::JpegKind;
using pictures::LoadError;

Q_DECLARE_METATYPE(pictures::LoadError)
Q_DECLARE_METATYPE(fixtures::JpegKind)

namespace {

const char *const OpenFilter = "All pictures (*.bmp;*.ico;*.gif;*.jpg:*.jpeg)|"
                               "*.bmp;*.ico;*.gif;*.jpg;*.jpeg|Bmp (*.bmp;*.ico)|*.bmp;*.ico|"
                               "Gif (*.gif)|*.gif|Jpeg (*.jpg *.jpeg)|*.jpg;*.jpeg";

// Smooth colours, which a JPEG keeps closely even at 4:2:0.
QImage gradient(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y,
                qRgb(x * 255 / size.width(), y * 255 / size.height(),
                    255 - (x + y) * 127 / (size.width() + size.height())));
        }
    }
    return image;
}

// The mean difference of the colour channels of two pictures of the same size.
double meanDifference(const QImage &a, const QImage &b)
{
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum +=
                qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    }
    return double(sum) / (3.0 * a.width() * a.height());
}

// A figure from /proc/self/status, in bytes.
qint64 memoryFigure(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qstrlen(name) + 1).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// The bytes the process has read from files so far.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// Threads refused for as long as it lives, as under a thread limit.
struct NoThreads
{
    NoThreads() { threadshim::refuseOwnThreads(true); }
    ~NoThreads() { threadshim::refuseOwnThreads(false); }
    NoThreads(const NoThreads &) = delete;
    NoThreads &operator=(const NoThreads &) = delete;
};

// How encodedJpeg() codes a picture, beyond what the fixtures' kinds offer.
struct JpegCoding
{
    int h = 2, v = 2; // the sampling of brightness against colour: 2 x 2 is 4:2:0
    bool grey = false;
    bool progressive = false;
    bool arithmetic = false;
    int restartInterval = 0; // in sampling units
    int restartRows = 0; // in rows of sampling units
};

QByteArray encodedJpeg(const QImage &image, const JpegCoding &coding)
{
    fixtures::JpegWriting writing;
    writing.sampling = {coding.grey ? QSize(1, 1) : QSize(coding.h, coding.v)};
    writing.restartMcus = coding.restartInterval;
    writing.restartRows = coding.restartRows;
    writing.arithmetic = coding.arithmetic;
    writing.progressive = coding.progressive;
    return fixtures::jpegWritten(
        image.convertToFormat(coding.grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32),
        writing);
}

// A file open for reading for as long as it lives.
struct OpenFile
{
    explicit OpenFile(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    const int fd;
};

// Collects the rows a JPEG decode gives for area into a picture of area's size, and notes any
// row that comes out of order, twice or outside it.
struct PartRows
{
    explicit PartRows(const QRect &area)
        : area(area)
        , image(area.size(), QImage::Format_RGB888)
    {
        image.fill(Qt::black);
    }
    pictures::JpegRowSink sink()
    {
        return [this](int y, const uchar *rgb) {
            if (y != area.top() + given)
                inOrder = false;
            else
                std::memcpy(image.scanLine(given), rgb, size_t(area.width()) * 3);
            ++given;
            return true;
        };
    }
    bool whole() const { return inOrder && given == area.height(); }

    QRect area;
    QImage image;
    int given = 0;
    bool inOrder = true;
};
// How a bitmap is stored, for bitmaps written by hand.
struct BitmapKind
{
    int headerSize = 40; // 12, 40, 56, 108 or 124
    int bits = 24;
    quint32 compression = 0; // 0 uncompressed, 3 bit fields, or any other for a refused one
    QList<quint32> masks = {}; // red, green, blue and, from a 56-byte header on, alpha
    int colours = 0; // palette entries, 0 for all that the bits can index
    bool topDown = false;
    int gap = 0; // bytes between the palette and the rows
};

void appendField(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char(value >> (8 * i) & 0xFF));
}

QByteArray withField(QByteArray bytes, int at, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(value >> (8 * i) & 0xFF);
    return bytes;
}

// A bitmap file of that kind whose every pixel differs from its neighbours: palette indices
// that cycle through the palette, 16- and 32-bit pixels whose every bit varies, and padding at
// the end of each row that is all ones, which no pixel may show.
QByteArray bitmapFile(QSize size, const BitmapKind &kind)
{
    const bool core = kind.headerSize == 12;
    const int entries = kind.bits <= 8 ? (kind.colours ? kind.colours : 1 << kind.bits) : 0;
    const int entryBytes = core ? 3 : 4;
    const bool masksAfter = kind.headerSize == 40 && kind.compression == 3;
    const int rowBytes = (size.width() * kind.bits + 31) / 32 * 4;
    const int offset =
        14 + kind.headerSize + (masksAfter ? 12 : 0) + entries * entryBytes + kind.gap;
    QByteArray b = "BM";
    appendField(b, offset + rowBytes * size.height(), 4);
    appendField(b, 0, 4);
    appendField(b, offset, 4);
    QByteArray info;
    appendField(info, kind.headerSize, 4);
    if (core) {
        appendField(info, size.width(), 2);
        appendField(info, size.height(), 2);
        appendField(info, 1, 2);
        appendField(info, kind.bits, 2);
    } else {
        appendField(info, size.width(), 4);
        appendField(info, quint32(kind.topDown ? -size.height() : size.height()), 4);
        appendField(info, 1, 2);
        appendField(info, kind.bits, 2);
        appendField(info, kind.compression, 4);
        appendField(info, rowBytes * size.height(), 4);
        appendField(info, 2835, 4);
        appendField(info, 2835, 4);
        appendField(info, kind.colours, 4);
        appendField(info, 0, 4);
        if (kind.headerSize > 40) {
            for (int i = 0; i < 4; ++i)
                appendField(info, i < kind.masks.size() ? kind.masks.at(i) : 0, 4);
        }
        info.resize(kind.headerSize, '\0');
        if (masksAfter) {
            for (int i = 0; i < 3; ++i)
                appendField(info, kind.masks.at(i), 4);
        }
    }
    b += info;
    for (int i = 0; i < entries; ++i)
        appendField(b, qRgb(i * 37 % 256, i * 91 % 256, (i * 53 + 7) % 256), entryBytes);
    b += QByteArray(kind.gap, '\x5A');
    for (int r = 0; r < size.height(); ++r) {
        const int y = kind.topDown ? r : size.height() - 1 - r;
        QByteArray row(rowBytes, '\0');
        for (int x = 0; x < size.width(); ++x) {
            if (kind.bits <= 8) {
                const int perByte = 8 / kind.bits;
                const int shift = 8 - kind.bits * (x % perByte + 1);
                row[x / perByte] = char(row[x / perByte] | ((x * 3 + y * 5) % entries) << shift);
            } else {
                const quint32 value = quint32(x + 1) * 0x9E3779B9u ^ quint32(y + 1) * 0x85EBCA6Bu;
                for (int i = 0; i < kind.bits / 8; ++i)
                    row[x * kind.bits / 8 + i] = char(value >> (8 * i));
            }
        }
        const int usedBits = size.width() * kind.bits;
        if (usedBits % 8)
            row[usedBits / 8] = char(row[usedBits / 8] | 0xFF >> (usedBits % 8));
        for (int i = (usedBits + 7) / 8; i < rowBytes; ++i)
            row[i] = char(0xFF);
        b += row;
    }
    return b;
}

// The rows readBitmapRows gives for area, as a picture; a null one when it fails or gives
// other rows than those of area, from its top, once each.
QImage rowsRead(const QByteArray &bytes, const pictures::BitmapRows &layout, const QRect &area)
{
    QImage part(area.size(), layout.format);
    int next = area.top();
    const bool read = pictures::readBitmapRows(bytes, layout, area, [&](int y, const QRgb *row) {
        if (y != next)
            return false;
        std::memcpy(part.scanLine(y - area.top()), row, size_t(area.width()) * 4);
        ++next;
        return true;
    });
    return read && next == area.bottom() + 1 ? part : QImage();
}
} // namespace

class tst_Platform : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void nativePathRoundTrip_data();
    void nativePathRoundTrip();
    void twips();
    void wholeNumber_data();
    void wholeNumber();
    void filterEntries();
    void filterMatching_data();
    void filterMatching();
    void pictureBoxAutoSize();
    void loadErrors_data();
    void loadErrors();
    void damagedFiles();
    void bitmapRowsAsLoaded_data();
    void bitmapRowsAsLoaded();
    void bitmapRowsRefused_data();
    void bitmapRowsRefused();
    void jpegPixels_data();
    void jpegPixels();
    void jpegDecodedOnce_data();
    void jpegDecodedOnce();
    void jpegParts_data();
    void jpegParts();
    void jpegCheckErrors_data();
    void jpegCheckErrors();
    void jpegCutShort_data();
    void jpegCutShort();
    void jpegPartsOnThreads();
    void pngPixels_data();
    void pngPixels();
    void pngWithoutThreads();
    void jpegWithMoreAfterIt_data();
    void jpegWithMoreAfterIt();
    void startUpViewOfAChangedFile_data();
    void startUpViewOfAChangedFile();
    void startUpViewOfSeveralScans_data();
    void startUpViewOfSeveralScans();
    void workerThread_data();
    void workerThread();
    void workerPool();
    void workerPoolEnds();
    void engineEnds();
    void qtPoolLosesRefusedWork();
    void loadingWithoutThreads_data();
    void loadingWithoutThreads();
    void startUpWithoutThreads();
    void openDialogListsEachEntrysFiles_data();
    void openDialogListsEachEntrysFiles();
    void fileDialogShowsWholeColumns_data();
    void fileDialogShowsWholeColumns();
    void messageBox_data();
    void messageBox();
    void messageBoxShowsLongPaths_data();
    void messageBoxShowsLongPaths();
    void modalDialogComesBack_data();
    void modalDialogComesBack();

private:
    QTemporaryDir m_config;
    pictures::Engine m_engine;
};

// Qt's limit from the environment would refuse every picture above one megabyte.
void tst_Platform::initTestCase()
{
    qputenv("QT_IMAGEIO_MAXALLOC", "1");
    // Where the file dialog would keep its settings between runs; nothing may be written there.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void tst_Platform::cleanup()
{
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_Platform::nativePathRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ascii") << QByteArray("/tmp/a b.jpg") << QStringLiteral("/tmp/a b.jpg");
    QTest::newRow("utf-8") << QByteArray("/tmp/\xC3\x9C"
                                         "ber.jpg")
                           << QStringLiteral("/tmp/Über.jpg");
    QTest::newRow("latin-1 byte") << QByteArray("/tmp/\xFC"
                                                "ber.jpg")
                                  << QStringLiteral("/tmp/\uFFFDber.jpg");
    QTest::newRow("cut sequence") << QByteArray("a\xE2\x82") << QStringLiteral("a\uFFFD\uFFFD");
    QTest::newRow("encoded surrogate")
        << QByteArray("\xED\xB0\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD");
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << QStringLiteral("\uFFFD\uFFFD");
    // Beyond U+FFFF the second half of the pair, DCF7 and DCB0 here, looks like an escape.
    QTest::newRow("emoji") << QByteArray("/tmp/\xF0\x9F\x93\xB7.jpg")
                           << QString::fromUtf8("/tmp/\U0001F4F7.jpg");
    QTest::newRow("rare ideograph")
        << QByteArray("\xF0\xA0\x82\xB0") << QString::fromUtf8("\U000200B0");
    // Shown on one line: a newline in a title bar would push the rest onto a second one.
    QTest::newRow("control characters") << QByteArray("line\nbreak\t\x1B\x7F.bmp")
                                        << QStringLiteral("line\uFFFDbreak\uFFFD\uFFFD\uFFFD.bmp");
    // A name may begin with a byte-order mark, or have one after an undecodable byte; it is a
    // character of the name like any other, not a mark to drop.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "bom.jpg")
                                     << QStringLiteral("\uFEFFbom.jpg");
    QTest::newRow("byte-order mark after escape")
        << QByteArray("\xFF\xEF\xBB\xBFx") << QStringLiteral("\uFFFD\uFEFFx");
    QTest::newRow("emoji between escapes") << QByteArray("\xFC\xF0\x9F\x93\xB7\xFF\xDC")
                                           << QString::fromUtf8("\uFFFD\U0001F4F7\uFFFD\uFFFD");
}

// Every byte string comes back exactly; valid text decodes as text.
void tst_Platform::nativePathRoundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString path = files::pathFromNative(bytes);
    QCOMPARE(files::pathToNative(path), bytes);
    QCOMPARE(files::displayPath(path), shown);
}

void tst_Platform::twips()
{
    // The offscreen screen has 96 logical DPI and a pixel ratio of 1.
    QCOMPARE(platform::TwipsPerPixelX(), 15.0);
    QCOMPARE(platform::TwipsPerPixelY(), 15.0);
    QCOMPARE(platform::toLogical(QRectF(7.4, 22.6, 3105, 735)), QRect(0, 2, 207, 49));
    // A length a hair over a whole pixel does not grow; a real fraction does.
    QCOMPARE(platform::toLogical(QRectF(0, 0, 1500.00001, 1507.5)).size(), QSize(100, 101));
    QCOMPARE(platform::toTwips(QRect(1, 2, 3, 4)), QRectF(15, 30, 45, 60));
}

void tst_Platform::wholeNumber_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 640.0 << "640";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("below half") << 99.49 << "99";
    QTest::newRow("half") << 100.5 << "101";
    QTest::newRow("no separators") << 12345678.0 << "12345678";
}

void tst_Platform::wholeNumber()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(platform::formatWholeNumber(value), text);
}

void tst_Platform::filterEntries()
{
    const QList<platform::FilterEntry> entries = platform::parseFilter(OpenFilter);
    QCOMPARE(entries.size(), 4);
    QCOMPARE(
        entries.at(0).description, QStringLiteral("All pictures (*.bmp;*.ico;*.gif;*.jpg:*.jpeg)"));
    QCOMPARE(entries.at(0).patterns, QStringList({"*.bmp", "*.ico", "*.gif", "*.jpg", "*.jpeg"}));
    QCOMPARE(entries.at(1).patterns, QStringList({"*.bmp", "*.ico"}));
    QCOMPARE(entries.at(3).description, QStringLiteral("Jpeg (*.jpg *.jpeg)"));
    QCOMPARE(entries.at(3).patterns, QStringList({"*.jpg", "*.jpeg"}));
    QCOMPARE(platform::parseFilter(" a | *.x ; *.y |dangling").size(), 1);
    QCOMPARE(platform::parseFilter(" a | *.x ; *.y ").at(0).patterns, QStringList({"*.x", "*.y"}));
}

void tst_Platform::filterMatching_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("patterns");
    QTest::addColumn<bool>("matches");
    QTest::newRow("plain") << "a.jpg"
                           << "*.jpg;*.jpeg" << true;
    QTest::newRow("other case") << "HOLIDAY.JPEG"
                                << "*.jpg;*.jpeg" << true;
    QTest::newRow("other type") << "a.gif"
                                << "*.jpg;*.jpeg" << false;
    QTest::newRow("suffix only inside") << "a.jpg.txt"
                                        << "*.jpg" << false;
    QTest::newRow("no extension") << "jpg"
                                  << "*.jpg" << false;
    // Stars in a row stand for one; as many expressions of their own they backtracked past the
    // matcher's limit on a name of a dozen characters, and then matched nothing.
    QTest::newRow("stars in a row") << "U*****a+a+a+"
                                    << "**************U*" << true;
    QTest::newRow("stars and question marks") << "ab"
                                              << "*?*?***?" << false;
    QTest::newRow("stars and question marks, long enough") << "abc"
                                                           << "*?*?***?" << true;
    QTest::newRow("stars in a set") << "a*"
                                    << "a[**?]" << true;
    QTest::newRow("range from a question mark in a set") << "a+"
                                                         << "a[*?-Z]" << false;
    // A wildcard with a set left open matches nothing, and takes nothing from the others.
    QTest::newRow("beside a set left open") << "a.jpg"
                                            << "[a;*.jpg" << true;
    QTest::newRow("set left open") << "[a"
                                   << "[a" << false;
}

void tst_Platform::filterMatching()
{
    QFETCH(QString, name);
    QFETCH(QString, patterns);
    QFETCH(bool, matches);
    QCOMPARE(platform::matchesPatterns(name, patterns.split(';')), matches);
}

void tst_Platform::pictureBoxAutoSize()
{
    platform::PictureBox box;
    box.setAutoSize(true);
    box.setPicture(pictures::pictureFromImage(m_engine, QImage(100, 50, QImage::Format_RGB32)));
    QCOMPARE(box.Width(), 104 * 15.0);
    QCOMPARE(box.Height(), 54 * 15.0);
    QCOMPARE(box.ScaleWidth(), 1500.0);
    QCOMPARE(box.ScaleHeight(), 750.0);
    QCOMPARE(box.size(), QSize(104, 54));

    // The border and the picture at 1:1.
    const QImage picture = fixtures::pattern(QSize(100, 50));
    box.setPicture(pictures::pictureFromImage(m_engine, picture));
    const QImage shown = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.copy(2, 2, 100, 50), picture);
    QVERIFY(shown.pixel(0, 0) != picture.pixel(0, 0));
}

void tst_Platform::loadErrors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<LoadError>("error");
    const auto file = [](const QImage &image, const char *format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    };
    const QImage small = fixtures::pattern(QSize(40, 30));
    const QByteArray jpeg = file(small, "jpeg");
    QTest::newRow("jpeg") << jpeg << LoadError::None;
    QTest::newRow("jpeg with data after its end") << jpeg + "trailing" << LoadError::None;
    QTest::newRow("jpeg of 8 MB decoded")
        << file(fixtures::pattern(QSize(2000, 1000)), "jpeg") << LoadError::None;
    QTest::newRow("empty") << QByteArray() << LoadError::NotAPicture;
    QTest::newRow("text") << QByteArray("hello") << LoadError::NotAPicture;
    QTest::newRow("png") << file(small, "png") << LoadError::NotAPicture;
    QTest::newRow("xpm") << file(small, "xpm") << LoadError::NotAPicture;
    QTest::newRow("truncated jpeg") << jpeg.left(jpeg.size() - 40) << LoadError::Damaged;
    const QByteArray large = file(fixtures::pattern(QSize(2400, 1300)), "jpeg");
    QTest::newRow("large jpeg cut in half") << large.left(large.size() / 2) << LoadError::Damaged;
    const QByteArray bmp = file(small, "bmp");
    QTest::newRow("bmp") << bmp << LoadError::None;
    QTest::newRow("truncated bmp") << bmp.left(bmp.size() - 1) << LoadError::Damaged;
    QByteArray huge = bmp.left(54);
    huge.replace(18, 8, QByteArray("\x80\x3E\x00\x00\x80\x3E\x00\x00", 8)); // 16000 x 16000
    QTest::newRow("bmp declaring 16000 x 16000") << huge << LoadError::Damaged;
    QByteArray bottomUp = bmp;
    bottomUp.replace(22, 4, QByteArray("\xE2\xFF\xFF\xFF", 4)); // height -30: top-down rows
    QTest::newRow("top-down bmp") << bottomUp << LoadError::None;
    QTest::newRow("jpeg over budget")
        << fixtures::jpegHeaderOnly(24000, 16000) << LoadError::TooLarge;
    QByteArray overflowing = bmp.left(54);
    overflowing.replace(18, 8, QByteArray("\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F", 8));
    QTest::newRow("bmp declaring 0x7FFFFFFF x 0x7FFFFFFF") << overflowing << LoadError::Damaged;
    // Qt reads the rows after the palette however early the file's offset says they begin, and
    // any header of another size than the known ones as the OS/2 one, whose palette or rows it
    // then looks for past the end of the file.
    QTest::newRow("bmp whose rows begin inside its palette, cut short")
        << withField(bitmapFile(QSize(13, 7), {.bits = 8}), 10, 14 + 40 + 1000, 4).chopped(10)
        << LoadError::Damaged;
    QTest::newRow("bmp of another header size, taken for the OS/2 one, with rows past its end")
        << withField(bitmapFile(QSize(4, 2), {.headerSize = 12}), 14, 0x32000C, 4)
        << LoadError::Damaged;
    fixtures::RunLengthBitmap runs(QSize(8, 3), 8);
    runs.run(8, 1);
    runs.endOfBitmap();
    const QByteArray rle = runs.file();
    QTest::newRow("rle8 bmp") << rle << LoadError::None;
    QTest::newRow("rle8 bmp whose data begins past its end")
        << withField(rle, 10, quint32(rle.size() + 100), 4) << LoadError::Damaged;
    // Its indexed picture fits the budget; the 32-bit one it is drawn as cannot be made at all.
    QTest::newRow("rle8 bmp wider than any 32-bit picture")
        << withField(rle, 18, 67108872, 4) << LoadError::TooLarge;

    // Many files end without their end-of-image marker, with every scan whole; a file cut
    // inside its scans, or between two, is damaged.
    const QImage photo = fixtures::pattern(QSize(64, 48));
    const QByteArray baseline = fixtures::jpeg(photo, JpegKind::Baseline);
    QTest::newRow("jpeg without its end marker") << baseline.chopped(2) << LoadError::None;
    QTest::newRow("jpeg cut in its last byte of data") << baseline.chopped(3) << LoadError::Damaged;
    const QByteArray progressive = fixtures::jpeg(photo, JpegKind::Progressive);
    QTest::newRow("progressive jpeg") << progressive << LoadError::None;
    QTest::newRow("progressive jpeg without its end marker")
        << progressive.chopped(2) << LoadError::None;
    QTest::newRow("progressive jpeg cut inside its last scan")
        << progressive.chopped(20) << LoadError::Damaged;
    QTest::newRow("progressive jpeg cut before its last scan")
        << progressive.left(progressive.lastIndexOf("\xFF\xDA")) << LoadError::Damaged;

    // Each scan is a pass over the picture; thousands of them take the decoder minutes.
    QTest::newRow("progressive jpeg of 60 scans")
        << fixtures::withScans(progressive, 60) << LoadError::None;
    QTest::newRow("progressive jpeg of 3000 scans")
        << fixtures::withScans(progressive, 3000) << LoadError::TooLarge;
    QTest::newRow("blank progressive jpeg of 100 scans")
        << fixtures::blankProgressiveJpeg(QSize(64, 64), 100, true) << LoadError::None;
    QTest::newRow("blank progressive jpeg of 101 scans")
        << fixtures::blankProgressiveJpeg(QSize(64, 64), 101, true) << LoadError::TooLarge;
    // Fewer scans, but over so many blocks that they would take seconds.
    QTest::newRow("blank progressive jpeg of 100 scans of 6000 x 6000")
        << fixtures::blankProgressiveJpeg(QSize(6000, 6000), 100, false) << LoadError::TooLarge;

    // Subsampled colour has a quarter of the blocks: a 4:2:0 photo this size fits the budget.
    QTest::newRow("progressive jpeg of 12000 x 9000")
        << fixtures::jpegHeaderOnly(12000, 9000, JpegKind::Progressive) << LoadError::Damaged;
    QTest::newRow("progressive jpeg just over budget")
        << fixtures::jpegHeaderOnly(15000, 12000, JpegKind::Progressive) << LoadError::TooLarge;
}

void tst_Platform::loadErrors()
{
    QFETCH(QByteArray, content);
    QFETCH(LoadError, error);
    QTemporaryDir dir;
    const QString path = fixtures::writeFile(dir.filePath("file.jpg"), content);
    const pictures::LoadedPicture loaded = pictures::loadPicture(path);
    QCOMPARE(loaded.error, error);
    QCOMPARE(loaded.image.isNull(), error != LoadError::None);
}

// Thousands of pictures damaged at random, the same ones on every run: each opens or fails
// cleanly. Under the sanitizers this also checks that reading their headers stays in bounds.
void tst_Platform::damagedFiles()
{
    QList<QByteArray> seeds;
    const QImage picture = fixtures::pattern(QSize(48, 32));
    for (const char *format : {"bmp", "jpeg", "ico"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format);
        seeds.append(bytes);
    }
    QTemporaryDir dir;
    QFile gif(fixtures::writePicture(dir.filePath("seed.gif"), QSize(48, 32), "gif"));
    QVERIFY(gif.open(QIODevice::ReadOnly));
    seeds.append(gif.readAll());

    // The decoders' complaints about each damaged file would drown the test's own output.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.*=false"));
    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    QRandomGenerator random(20261220);
    const QString path = dir.filePath("damaged");
    int opened = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = seeds.at(round % seeds.size());
        for (int damage = 1 + random.bounded(6); damage > 0; --damage) {
            const int at = random.bounded(int(bytes.size()));
            switch (random.bounded(3)) {
            case 0:
                bytes[at] = char(random.bounded(256));
                break;
            case 1:
                bytes[at] = char(0xFF);
                break;
            default:
                bytes.truncate(at + 1);
                break;
            }
        }
        fixtures::writeFile(path, bytes);
        const pictures::LoadedPicture loaded = pictures::loadPicture(path);
        QCOMPARE(loaded.image.isNull(), loaded.error != LoadError::None);
        opened += loaded.error == LoadError::None;
    }
    // Damage that leaves a picture readable is common; damage that breaks every file is a fault.
    QVERIFY(opened > 0 && opened < 3000);
}

void tst_Platform::bitmapRowsAsLoaded_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage::Format>("format");
    // Odd widths: rows end inside a byte and are padded.
    const QSize size(13, 7);
    const QImage::Format Rgb = QImage::Format_RGB32, Argb = QImage::Format_ARGB32;
    const QList<quint32> argb {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const QList<quint32> rgb565 {0xF800, 0x07E0, 0x1F};
    const auto row = [&](const char *name, const BitmapKind &kind, QImage::Format format) {
        QTest::newRow(name) << bitmapFile(size, kind) << format;
    };
    row("1 bit", {.bits = 1}, Rgb);
    row("1 bit, one colour", {.bits = 1, .colours = 1}, Rgb);
    row("4 bits", {.bits = 4}, Rgb);
    row("4 bits, 11 colours", {.bits = 4, .colours = 11}, Rgb);
    row("8 bits", {.bits = 8}, Rgb);
    row("8 bits, 29 colours", {.bits = 8, .colours = 29}, Rgb);
    row("8 bits, top-down", {.bits = 8, .topDown = true}, Rgb);
    row("8 bits, rows after a gap", {.bits = 8, .gap = 10}, Rgb);
    row("16 bits", {.bits = 16}, Rgb);
    row("16 bits, 565", {.bits = 16, .compression = 3, .masks = rgb565}, Rgb);
    row("16 bits, 555 fields", {.bits = 16, .compression = 3, .masks = {0x7C00, 0x03E0, 0x1F}},
        Rgb);
    row("16 bits, 565 top-down", {.bits = 16, .compression = 3, .masks = rgb565, .topDown = true},
        Rgb);
    row("24 bits", {}, Rgb);
    row("24 bits, top-down", {.topDown = true}, Rgb);
    row("32 bits", {.bits = 32}, Rgb);
    row("32 bits, fields", {.bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}}, Rgb);
    row("32 bits, fields in other order",
        {.bits = 32, .compression = 3, .masks = {0xFF, 0xFF000000, 0xFF00}}, Rgb);
    row("32 bits, fields of 4 bits",
        {.bits = 32, .compression = 3, .masks = {0xF000000, 0xF0000, 0xF00}}, Rgb);
    row("os2 1 bit", {.headerSize = 12, .bits = 1}, Rgb);
    row("os2 4 bits", {.headerSize = 12, .bits = 4}, Rgb);
    row("os2 8 bits", {.headerSize = 12, .bits = 8}, Rgb);
    row("os2 16 bits", {.headerSize = 12, .bits = 16}, Rgb);
    row("os2 24 bits", {.headerSize = 12}, Rgb);
    row("os2 32 bits", {.headerSize = 12, .bits = 32}, Rgb);
    row("v4 8 bits", {.headerSize = 108, .bits = 8, .colours = 200}, Rgb);
    row("v4 24 bits", {.headerSize = 108}, Rgb);
    // Uncompressed, a V4 header's masks are not used, but for an alpha mask of the top byte.
    row("v4 16 bits with unused masks", {.headerSize = 108, .bits = 16, .masks = argb}, Rgb);
    row("v4 32 bits with unused masks", {.headerSize = 108, .bits = 32, .masks = {0xFF, 0xFF00}},
        Rgb);
    row("v4 32 bits with alpha", {.headerSize = 108, .bits = 32, .masks = argb}, Argb);
    row("v4 32 bits, fields with alpha",
        {.headerSize = 108, .bits = 32, .compression = 3, .masks = argb}, Argb);
    row("v4 32 bits, fields without alpha",
        {.headerSize = 108, .bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF, 0}},
        Rgb);
    row("v4 32 bits, fields with alpha of 4 bits",
        {.headerSize = 108,
            .bits = 32,
            .compression = 3,
            .masks = {0xFF00, 0xFF0000, 0xFF000000, 0x0F}},
        Argb);
    row("v4 16 bits, 1555",
        {.headerSize = 108, .bits = 16, .compression = 3, .masks = {0x7C00, 0x03E0, 0x1F, 0x8000}},
        Argb);
    row("v4 16 bits, 4444",
        {.headerSize = 108, .bits = 16, .compression = 3, .masks = {0xF00, 0xF0, 0xF, 0xF000}},
        Argb);
    row("v5 1 bit", {.headerSize = 124, .bits = 1}, Rgb);
    row("v5 24 bits, top-down", {.headerSize = 124, .topDown = true}, Rgb);
    row("v5 32 bits with alpha, top-down",
        {.headerSize = 124, .bits = 32, .compression = 3, .masks = argb, .topDown = true}, Argb);
}

// Every part of the bitmap, read where its rows lie, is that part of the loader's picture, in
// the loader's format.
void tst_Platform::bitmapRowsAsLoaded()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage::Format, format);
    QTemporaryDir dir;
    const pictures::LoadedPicture loaded =
        pictures::loadPicture(fixtures::writeFile(dir.filePath("rows.bmp"), file));
    QCOMPARE(loaded.error, LoadError::None);
    QCOMPARE(loaded.image.format(), format);

    const std::optional<pictures::BitmapRows> layout = pictures::bitmapRows(file);
    QVERIFY(layout);
    QCOMPARE(layout->size, loaded.image.size());
    QCOMPARE(layout->format, format);
    const int w = layout->size.width(), h = layout->size.height();
    const QList<QRect> areas {QRect(0, 0, w, h), QRect(0, 0, 5, 3), QRect(w - 6, h - 2, 6, 2),
        QRect(7, 3, 1, 1), QRect(3, 0, 1, h), QRect(0, 4, w, 1)};
    for (const QRect &area : areas) {
        const QImage part = rowsRead(file, *layout, area);
        QVERIFY2(!part.isNull(),
            qPrintable(QStringLiteral("area %1,%2 %3x%4")
                           .arg(area.x())
                           .arg(area.y())
                           .arg(area.width())
                           .arg(area.height())));
        QCOMPARE(part, loaded.image.copy(area));
        // An opaque picture's pixels are whole: their top byte is set.
        if (format == QImage::Format_RGB32) {
            for (int y = 0; y < part.height(); ++y) {
                for (int x = 0; x < part.width(); ++x)
                    QCOMPARE(qAlpha(reinterpret_cast<const QRgb *>(part.constScanLine(y))[x]), 255);
            }
        }
    }

    // Areas beyond the picture, and bytes that no longer hold its rows, give no row; the rows
    // stop where the sink says.
    int calls = 0;
    const auto count = [&calls](int, const QRgb *) {
        ++calls;
        return true;
    };
    QVERIFY(!pictures::readBitmapRows(file, *layout, QRect(1, 0, w, 1), count));
    QVERIFY(!pictures::readBitmapRows(file, *layout, QRect(0, -1, 1, 2), count));
    QVERIFY(!pictures::readBitmapRows(file, *layout, QRect(0, 0, 0, 0), count));
    QVERIFY(!pictures::readBitmapRows(file.chopped(1), *layout, QRect(0, 0, 1, 1), count));
    QCOMPARE(calls, 0);
    QVERIFY(!pictures::readBitmapRows(
        file, *layout, QRect(0, 0, w, h), [&calls](int, const QRgb *) { return ++calls < 3; }));
    QCOMPARE(calls, 3);
}

void tst_Platform::bitmapRowsRefused_data()
{
    QTest::addColumn<QByteArray>("file");
    const QSize size(13, 7);
    const QByteArray bits8 = bitmapFile(size, {.bits = 8});
    const QByteArray bits24 = bitmapFile(size, {});
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a bitmap") << withField(bits24, 0, 'P' | 'K' << 8, 2);
    QTest::newRow("info header cut short") << bits24.left(40);
    QTest::newRow("rle8") << withField(bits8, 30, 1, 4);
    QTest::newRow("rle4") << withField(bitmapFile(size, {.bits = 4}), 30, 2, 4);
    QTest::newRow("jpeg inside") << withField(bits24, 30, 4, 4);
    QTest::newRow("png inside") << withField(bits24, 30, 5, 4);
    QTest::newRow("24 bits with fields")
        << bitmapFile(size, {.compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}});
    // Qt 6.4 refuses these headers and alpha bit fields.
    QTest::newRow("v2 header") << bitmapFile(size, {.headerSize = 52});
    QTest::newRow("v3 header") << bitmapFile(size, {.headerSize = 56});
    QTest::newRow("alpha bit fields")
        << bitmapFile(size, {.bits = 32, .compression = 6, .masks = {0xFF0000, 0xFF00, 0xFF}});
    QTest::newRow("2 bits") << bitmapFile(size, {.bits = 2});
    QTest::newRow("two planes") << withField(bits24, 26, 2, 2);

    QTest::newRow("pixel array cut short") << bits24.chopped(1);
    QTest::newRow("palette cut short") << bits8.left(14 + 40 + 100);
    QTest::newRow("offset beyond the file") << withField(bits24, 10, 0x10000, 4);
    QTest::newRow("offset inside the palette") << withField(bits8, 10, 14 + 40 + 1000, 4);
    QTest::newRow("offset inside the header") << withField(bits24, 10, 20, 4);
    QTest::newRow("offset inside the masks") << withField(
        bitmapFile(size, {.bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}}), 10,
        14 + 40 + 4, 4);
    QTest::newRow("zero width") << withField(bits24, 18, 0, 4);
    QTest::newRow("negative width") << withField(bits24, 18, quint32(-13), 4);
    QTest::newRow("zero height") << withField(bits24, 22, 0, 4);
    QTest::newRow("height of -2^31") << withField(bits24, 22, 0x80000000, 4);
    // 0x7FFFFFFF pixels of 32 bits: a row of 8 GiB, whose size overflows 32 bits.
    QTest::newRow("width times bits overflowing")
        << withField(bitmapFile(size, {.bits = 32}), 18, 0x7FFFFFFF, 4);
    // Qt reads an OS/2 header's sizes as signed: a height of 0xFFFF is one row from the top.
    QTest::newRow("os2 height of 0xFFFF")
        << bitmapFile(QSize(1, 0xFFFF), {.headerSize = 12, .bits = 24});
    QTest::newRow("os2 width of 0xFFFF")
        << bitmapFile(QSize(0xFFFF, 1), {.headerSize = 12, .bits = 1});

    QTest::newRow("more colours than 8 bits index")
        << bitmapFile(size, {.bits = 8, .colours = 300});
    // Indices up to 35 in a palette of 29 colours.
    QTest::newRow("index beyond the palette")
        << withField(bitmapFile(size, {.bits = 8, .colours = 36}), 46, 29, 4);
    QTest::newRow("1 bit, index beyond one colour")
        << withField(bitmapFile(size, {.bits = 1}), 46, 1, 4);
    QTest::newRow("mask of 10 bits")
        << bitmapFile(size, {.bits = 32, .compression = 3, .masks = {0x3FF00000, 0xFFC00, 0x3FF}});
    QTest::newRow("mask with a gap")
        << bitmapFile(size, {.bits = 32, .compression = 3, .masks = {0xF0F000, 0xFF00, 0xFF}});
    QTest::newRow("mask of no bits")
        << bitmapFile(size, {.bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0}});
    QTest::newRow("16-bit mask beyond 16 bits")
        << bitmapFile(size, {.bits = 16, .compression = 3, .masks = {0x7C0000, 0x03E0, 0x1F}});
    QTest::newRow("uncompressed with an alpha mask of 4 bits")
        << bitmapFile(size, {.headerSize = 108, .bits = 32, .masks = {0, 0, 0, 0x0F000000}});
}

// Whatever the rows cannot be read exactly as the loader gives them is refused: Qt's reader then
// decodes the file whole, or refuses it.
void tst_Platform::bitmapRowsRefused()
{
    QFETCH(QByteArray, file);
    QVERIFY(!pictures::bitmapRows(file));
}

void tst_Platform::jpegPixels_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QImage>("expected");
    const QImage colour = gradient(QSize(96, 64));
    const QImage grey = colour.convertToFormat(QImage::Format_Grayscale8);
    const QImage greyShown = grey.convertToFormat(QImage::Format_RGB32);
    QTest::newRow("baseline") << fixtures::jpeg(colour, JpegKind::Baseline) << colour;
    QTest::newRow("progressive") << fixtures::jpeg(colour, JpegKind::Progressive) << colour;
    // Large enough for memory of its own, in huge pages made present beside the decoder, with a
    // last huge page only partly used.
    const QImage large = gradient(QSize(2400, 1300));
    QTest::newRow("large") << fixtures::jpeg(large, JpegKind::Baseline) << large;
    // Memory of its own; the next picture of about its size takes the same memory again, rows of
    // another length over the pixels of the first.
    const QImage ordinary = gradient(QSize(400, 300));
    QTest::newRow("own memory") << fixtures::jpeg(ordinary, JpegKind::Baseline) << ordinary;
    const QImage again = gradient(QSize(383, 300)).mirrored(true, true);
    QTest::newRow("same memory again") << fixtures::jpeg(again, JpegKind::Baseline) << again;
    QTest::newRow("greyscale") << fixtures::jpeg(grey, JpegKind::Baseline) << greyShown;
    QTest::newRow("greyscale progressive")
        << fixtures::jpeg(grey, JpegKind::Progressive) << greyShown;
    QTest::newRow("cmyk") << fixtures::jpeg(colour, JpegKind::Cmyk) << colour;
    QTest::newRow("adobe cmyk") << fixtures::jpeg(colour, JpegKind::AdobeCmyk) << colour;
    QTest::newRow("adobe ycck") << fixtures::jpeg(colour, JpegKind::AdobeYcck) << colour;
}

// Every kind of JPEG shows its colours, as an opaque 24-bit picture.
void tst_Platform::jpegPixels()
{
    QFETCH(QByteArray, content);
    QFETCH(QImage, expected);
    QTemporaryDir dir;
    const pictures::LoadedPicture loaded =
        pictures::loadPicture(fixtures::writeFile(dir.filePath("picture.jpg"), content));
    QCOMPARE(loaded.error, LoadError::None);
    QCOMPARE(loaded.image.format(), QImage::Format_RGB888);
    QCOMPARE(loaded.image.size(), expected.size());
    QVERIFY2(meanDifference(loaded.image, expected) < 3,
        qPrintable(QString::number(meanDifference(loaded.image, expected))));
    QVERIFY(!loaded.image.hasAlphaChannel());
}

void tst_Platform::jpegDecodedOnce_data()
{
    QTest::addColumn<JpegKind>("kind");
    QTest::addColumn<int>("bufferBytesPerPixel");
    QTest::newRow("greyscale") << JpegKind::Baseline << 0;
    // Beside the picture, a progressive file needs the coefficients of every block.
    QTest::newRow("greyscale progressive") << JpegKind::Progressive << 2;
}

// The decoder writes the picture that is shown: a greyscale picture is never decoded to one
// byte a pixel and then converted, which would keep both alive.
void tst_Platform::jpegDecodedOnce()
{
    QFETCH(JpegKind, kind);
    QFETCH(int, bufferBytesPerPixel);
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (!clearRefs.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || memoryFigure("VmHWM:") < 0)
        QSKIP("This system does not reset or report the peak of resident memory");
    QTemporaryDir dir;
    const QString path = dir.filePath("grey.jpg");
    const QSize size(8000, 8000);
    {
        QImage grey(size, QImage::Format_Grayscale8);
        for (int y = 0; y < size.height(); ++y)
            std::memset(grey.scanLine(y), y * 255 / size.height(), size_t(size.width()));
        fixtures::writeFile(path, fixtures::jpeg(grey, kind));
    }
    // From here the peak counts from what is resident now.
    QCOMPARE(clearRefs.write("5"), qint64(1));
    clearRefs.close();
    const qint64 before = memoryFigure("VmHWM:");
    const pictures::LoadedPicture loaded = pictures::loadPicture(path);
    const qint64 peak = memoryFigure("VmHWM:") - before;
    QCOMPARE(loaded.error, LoadError::None);
    const qint64 needed =
        loaded.image.sizeInBytes() + qint64(bufferBytesPerPixel) * size.width() * size.height();
    QVERIFY2(peak < needed + needed / 20 + 8 * 1024 * 1024,
        qPrintable(
            QStringLiteral("%1 MiB at the peak, %2 MiB needed").arg(peak >> 20).arg(needed >> 20)));
}

// The progressive JPEG with only its first scans, and its end-of-image marker after them.
QByteArray firstScans(const QByteArray &progressive, int scans)
{
    qsizetype at = 0;
    for (int scan = 0; scan <= scans; ++scan) {
        at = progressive.indexOf("\xFF\xDA", at + 1);
        if (at < 0)
            return progressive;
    }
    return progressive.left(at) + "\xFF\xD9";
}

void tst_Platform::jpegParts_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<bool>("severalScans");
    const QImage odd = fixtures::pattern(QSize(203, 157));
    const QImage colour = gradient(QSize(203, 157));
    const struct
    {
        const char *name;
        QByteArray content;
        bool severalScans = false;
    } kinds[] = {
        {"4:2:0", encodedJpeg(odd, {})},
        {"4:2:0 of 1001 x 777", encodedJpeg(fixtures::pattern(QSize(1001, 777)), {})},
        {"4:4:4", encodedJpeg(odd, {1, 1})},
        {"4:2:2", encodedJpeg(odd, {2, 1})},
        {"4:4:0", encodedJpeg(odd, {1, 2})},
        {"4:1:1", encodedJpeg(odd, {4, 1})},
        {"greyscale", encodedJpeg(odd, {1, 1, true})},
        {"progressive", encodedJpeg(odd, {2, 2, false, true}), true},
        {"greyscale progressive", encodedJpeg(odd, {1, 1, true, true}), true},
        {"restarts every 3 units", encodedJpeg(odd, {2, 2, false, false, false, 3})},
        {"restarts every row", encodedJpeg(odd, {2, 1, false, false, false, 0, 1})},
        {"progressive with restarts", encodedJpeg(odd, {2, 2, false, true, false, 5}), true},
        // Its first three scans and its end: the coefficients the others bring are left out,
        // where libjpeg would smooth blocks with their neighbours'.
        {"progressive, its first scans only",
            firstScans(encodedJpeg(odd, {2, 2, false, true}), 3), true},
        {"arithmetic", encodedJpeg(odd, {2, 2, false, false, true})},
        {"arithmetic with restarts", encodedJpeg(odd, {2, 2, false, false, true, 7})},
        {"arithmetic progressive", encodedJpeg(odd, {2, 2, false, true, true}), true},
        {"cmyk", fixtures::jpeg(colour, JpegKind::Cmyk)},
        {"adobe cmyk", fixtures::jpeg(colour, JpegKind::AdobeCmyk)},
        {"adobe ycck", fixtures::jpeg(colour, JpegKind::AdobeYcck)},
    };
    for (const auto &kind : kinds) {
        QBuffer buffer;
        buffer.setData(kind.content);
        const QSize size = QImageReader(&buffer, "jpeg").size();
        const int w = size.width(), h = size.height();
        // Edges inside sampling units and on their borders, the picture's own edges.
        const struct
        {
            const char *name;
            QRect area;
        } areas[] = {
            {"top left", QRect(0, 0, w / 2, h / 3)},
            {"middle", QRect(w / 3 + 5, h / 3 + 3, w / 3, h / 4)},
            {"on unit borders", QRect(32, 16, 64, 48)},
            {"bottom right", QRect(w / 2 + 1, h - h / 3, w - w / 2 - 1, h / 3)},
            {"one pixel", QRect(w / 2 + 3, h / 2 + 1, 1, 1)},
            {"first pixel", QRect(0, 0, 1, 1)},
            {"right column", QRect(w - 1, 0, 1, h)},
            {"bottom row", QRect(0, h - 1, w, 1)},
            {"whole", QRect(0, 0, w, h)},
            {"nothing", QRect()},
        };
        for (const auto &area : areas) {
            QTest::addRow("%s, %s", kind.name, area.name)
                << kind.content << area.area << kind.severalScans;
        }
    }
}

// The part the check decodes on the way, the part decoded again from its bytes and the part
// decoded from the file's start are exactly the same pixels as the whole picture's; the check
// keeps the file's bytes. A file of several scans is decoded from its start by no one but the
// check: libjpeg would read all its scans first.
void tst_Platform::jpegParts()
{
    QFETCH(QByteArray, content);
    QFETCH(QRect, area);
    QFETCH(bool, severalScans);
    QTemporaryDir dir;
    const OpenFile file(fixtures::writeFile(dir.filePath("picture.jpg"), content));
    QVERIFY(file.fd >= 0);
    const pictures::LoadedPicture loaded = pictures::loadJpeg(file.fd);
    QCOMPARE(loaded.error, LoadError::None);

    QSize told;
    bool toldSeveralScans = !severalScans;
    PartRows checked(area);
    const pictures::JpegCheck check = pictures::checkJpeg(
        file.fd,
        [&told, &toldSeveralScans, area](const pictures::JpegHeader &header) {
            told = header.size;
            toldSeveralScans = header.severalScans;
            return area;
        },
        checked.sink());
    QCOMPARE(check.error, LoadError::None);
    QCOMPARE(check.size, loaded.image.size());
    QCOMPARE(told, loaded.image.size());
    QCOMPARE(toldSeveralScans, severalScans);
    QCOMPARE(check.bytes, content);
    QVERIFY(check.workingBytes > 0);
    QVERIFY(checked.whole());
    if (area.isEmpty())
        return;
    QCOMPARE(checked.image, loaded.image.copy(area));

    PartRows decoded(area);
    QVERIFY(pictures::decodeJpeg(check.bytes, area, decoded.sink()));
    QVERIFY(decoded.whole());
    QCOMPARE(decoded.image, loaded.image.copy(area));

    PartRows fromStart(area);
    bool asked = false;
    const pictures::JpegStart start = pictures::decodeJpegStart(
        file.fd,
        [&asked, area](QSize) {
            asked = true;
            return area;
        },
        fromStart.sink());
    QCOMPARE(start.size, loaded.image.size());
    QCOMPARE(start.severalScans, severalScans);
    QCOMPARE(start.decoded, !severalScans);
    QCOMPARE(asked, !severalScans);
    QVERIFY(content.startsWith(start.bytes));
    if (severalScans) {
        QCOMPARE(fromStart.given, 0);
        return;
    }
    QVERIFY(fromStart.whole());
    QCOMPARE(fromStart.image, loaded.image.copy(area));
}

void tst_Platform::jpegCheckErrors_data()
{
    loadErrors_data();
}

// The check refuses what loading refuses, for the same reason; what it passes, it keeps up to
// the end of the image.
void tst_Platform::jpegCheckErrors()
{
    QFETCH(QByteArray, content);
    if (!content.startsWith("\xFF\xD8"))
        QSKIP("not a JPEG");
    QTemporaryDir dir;
    const OpenFile file(fixtures::writeFile(dir.filePath("file.jpg"), content));
    QVERIFY(file.fd >= 0);
    const pictures::LoadedPicture loaded = pictures::loadJpeg(file.fd);
    // The whole picture, a part of it and none: each way the data is checked to its end.
    const std::function<QRect(QSize)> parts[] = {
        [](QSize size) { return QRect(QPoint(0, 0), size); },
        [](QSize size) { return QRect(QPoint(0, 0), size / 2); },
        [](QSize) { return QRect(); },
    };
    for (const auto &part : parts) {
        const pictures::JpegCheck check =
            pictures::checkJpeg(file.fd, part, [](int, const uchar *) { return true; });
        QCOMPARE(check.error, loaded.error);
        if (check.error != LoadError::None) {
            QVERIFY(check.bytes.isEmpty());
            continue;
        }
        QCOMPARE(check.size, loaded.image.size());
        QVERIFY(content.startsWith(check.bytes));
        QVERIFY(check.bytes == content || check.bytes.endsWith("\xFF\xD9"));
    }
}

void tst_Platform::jpegCutShort_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("kept"); // bytes of it, from the start
    const QImage picture = fixtures::pattern(QSize(203, 157));
    const struct
    {
        const char *name;
        QByteArray content;
    } kinds[] = {
        {"baseline", encodedJpeg(picture, {})},
        {"restarts", encodedJpeg(picture, {2, 2, false, false, false, 3})},
        {"progressive", encodedJpeg(picture, {2, 2, false, true})},
        {"arithmetic", encodedJpeg(picture, {2, 2, false, false, true})},
    };
    for (const auto &kind : kinds) {
        const int size = int(kind.content.size());
        QTest::addRow("%s, empty", kind.name) << kind.content << 0;
        QTest::addRow("%s, its first bytes", kind.name) << kind.content << 100;
        QTest::addRow("%s, up to its data", kind.name)
            << kind.content << int(kind.content.indexOf("\xFF\xDA")) + 20;
        QTest::addRow("%s, halved", kind.name) << kind.content << size / 2;
        QTest::addRow("%s, without its last data", kind.name) << kind.content << size - 40;
    }
}

// Bytes that end early give a decode that fails, and reads nothing beyond them (the sanitizers
// check that).
void tst_Platform::jpegCutShort()
{
    QFETCH(QByteArray, content);
    QFETCH(int, kept);
    QImage whole;
    QVERIFY(whole.loadFromData(content, "JPEG"));
    // Kept in memory of its own size, where reading past the end is caught.
    const QByteArray bytes = content.left(kept);
    PartRows rows(whole.rect());
    QVERIFY(!pictures::decodeJpeg(bytes, whole.rect(), rows.sink()));
}

// Parts decoded at the same time on several threads from the same bytes are each what a decode
// of their own gives; a sink's false fails the decode.
void tst_Platform::jpegPartsOnThreads()
{
    const QByteArray content = encodedJpeg(fixtures::pattern(QSize(640, 480)), {});
    QTemporaryDir dir;
    const OpenFile file(fixtures::writeFile(dir.filePath("picture.jpg"), content));
    QVERIFY(file.fd >= 0);
    const QImage picture = pictures::loadJpeg(file.fd).image;
    const pictures::JpegCheck check =
        pictures::checkJpeg(file.fd, [](QSize) { return QRect(); }, {});
    QCOMPARE(check.error, LoadError::None);
    QList<QRect> areas;
    for (int i = 0; i < 16; ++i)
        areas.append(QRect((i % 4) * 150 + i, (i / 4) * 110 + i, 90, 100));
    QList<PartRows *> parts;
    for (const QRect &area : areas)
        parts.append(new PartRows(area));
    const auto free = qScopeGuard([&parts] { qDeleteAll(parts); });
    std::atomic<int> failed {0};
    QThreadPool pool;
    pool.setMaxThreadCount(8);
    for (PartRows *part : parts) {
        pool.start([&check, &failed, part] {
            if (!pictures::decodeJpeg(check.bytes, part->area, part->sink()))
                ++failed;
        });
    }
    pool.waitForDone();
    QCOMPARE(failed.load(), 0);
    for (const PartRows *part : parts) {
        QVERIFY(part->whole());
        QCOMPARE(part->image, picture.copy(part->area));
    }

    int given = 0;
    QVERIFY(!pictures::decodeJpeg(
        check.bytes, areas.first(), [&given](int, const uchar *) { return ++given < 3; }));
    QCOMPARE(given, 3);
    QVERIFY(!pictures::decodeJpeg(check.bytes, QRect(600, 400, 41, 10), {}));
    const pictures::JpegCheck refused = pictures::checkJpeg(
        file.fd, [](QSize size) { return QRect(QPoint(0, 0), size); },
        [](int y, const uchar *) { return y < 100; });
    QCOMPARE(refused.error, LoadError::OutOfMemory);
    QVERIFY(refused.bytes.isEmpty());
}

// Every pixel of every colour, with rows wider than a byte's worth of columns.
QImage noise(QSize size, QImage::Format format)
{
    QImage image(size, QImage::Format_ARGB32);
    QRandomGenerator random(size.width() * 7919 + size.height());
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = random.generate();
    }
    return image.convertToFormat(format);
}

void tst_Platform::pngPixels_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<int>("parts");
    const QSize size(131, 67);
    QTest::newRow("24-bit, as a JPEG is held") << noise(size, QImage::Format_RGB888) << 1;
    QTest::newRow("32-bit opaque") << noise(size, QImage::Format_RGB32) << 1;
    QTest::newRow("alpha") << noise(size, QImage::Format_ARGB32) << 1;
    QTest::newRow("premultiplied alpha, converted")
        << noise(size, QImage::Format_ARGB32_Premultiplied) << 1;
    QTest::newRow("palette, converted")
        << fixtures::pattern(size).convertToFormat(QImage::Format_Indexed8) << 1;
    // In bands, each compressed apart and joined into one stream; the row above a band's first
    // row is the last of the band before, also when rows are unpacked.
    QTest::newRow("24-bit in bands") << noise(size, QImage::Format_RGB888) << 5;
    QTest::newRow("alpha in bands") << noise(size, QImage::Format_ARGB32) << 3;
    QTest::newRow("a band a row") << noise(QSize(9, 6), QImage::Format_RGB32) << 6;
    QTest::newRow("more bands than rows") << noise(QSize(5, 3), QImage::Format_RGB888) << 8;
    QTest::newRow("one pixel") << noise(QSize(1, 1), QImage::Format_ARGB32) << 0;
    // As many bands as the processors make worth it, on one photo-like picture: long runs
    // that deflate refers back into, never across a band's border.
    QTest::newRow("bands by size")
        << fixtures::pattern(QSize(1500, 1200)).convertToFormat(QImage::Format_RGB888) << 0;
}

// The clipboard's PNG: read back by Qt's own reader it gives the picture's pixels, with alpha
// only where the picture has it.
void tst_Platform::pngPixels()
{
    QFETCH(QImage, picture);
    QFETCH(int, parts);
    const QByteArray png = pictures::encodePng(picture, parts);
    QImage read;
    QVERIFY(read.loadFromData(png, "PNG"));
    QCOMPARE(read.hasAlphaChannel(), picture.hasAlphaChannel());
    const QImage::Format format =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QCOMPARE(read.convertToFormat(format), picture.convertToFormat(format));
    // The image data, all chunks joined, is one zlib stream whose check value holds: the stream
    // as zlib's own reader takes it, length first.
    QByteArray stream;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        if (png.mid(at + 4, 4) == "IDAT")
            stream.append(png.mid(at + 8, length));
        at += length + 12;
    }
    const qsizetype rows =
        qsizetype(picture.height()) * (1 + picture.width() * (picture.hasAlphaChannel() ? 4 : 3));
    QByteArray sized(4, Qt::Uninitialized);
    qToBigEndian(quint32(rows), sized.data());
    QCOMPARE(qUncompress(sized + stream).size(), rows);
    // A damaged chunk check value fails: the reader checks what the encoder wrote.
    QByteArray damaged = png;
    damaged[damaged.size() - 13] = char(damaged.at(damaged.size() - 13) ^ 1);
    QVERIFY(!QImage().loadFromData(damaged, "PNG"));
    QVERIFY(pictures::encodePng(QImage(), parts).isEmpty());
}

// With no thread to be had, the PNG is still made, on the thread that asks for it, and the
// clipboard offers it just the same.
void tst_Platform::pngWithoutThreads()
{
    const NoThreads noThreads;
    const QImage picture = noise(QSize(64, 300), QImage::Format_RGB888);
    const QImage expected = picture.convertToFormat(QImage::Format_RGB32);
    const int refusedBefore = threadshim::refusedStarts();
    QCOMPARE(QImage::fromData(pictures::encodePng(picture, 4), "PNG")
                 .convertToFormat(QImage::Format_RGB32),
        expected);
    QCOMPARE(threadshim::refusedStarts(), refusedBefore + 3);
    QVERIFY(platform::PutPictureOnClipboard(picture, m_engine.commands()));
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(QImage::fromData(data->data(QStringLiteral("image/png")), "PNG")
                 .convertToFormat(QImage::Format_RGB32),
        expected);
    QVERIFY(platform::ClearClipboard());
}

void tst_Platform::jpegWithMoreAfterIt_data()
{
    QTest::addColumn<JpegKind>("kind");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<qint64>("fileSize"); // zeros up to it, as a sparse file; 0: none
    QTest::addColumn<bool>("endMarkerLast"); // the image's end moved to the file's end
    QTest::addColumn<LoadError>("error");
    QTest::addColumn<qint64>("mostRead"); // beyond the picture's own bytes

    QByteArray junk(4 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator random(9);
    random.fillRange(reinterpret_cast<quint32 *>(junk.data()), junk.size() / 4);
    const qint64 fiveGiB = qint64(5) * 1024 * 1024 * 1024;
    // No more than the rest of a buffer.
    const qint64 buffer = 256 * 1024;
    QTest::newRow("4 MB of junk") << JpegKind::Baseline << junk << qint64(0) << false
                                  << LoadError::None << buffer;
    // A phone's motion photo holds its video after the picture's end.
    QTest::newRow("zeros up to 5 GiB")
        << JpegKind::Baseline << QByteArray() << fiveGiB << false << LoadError::None << buffer;
    QTest::newRow("progressive, zeros up to 5 GiB")
        << JpegKind::Progressive << QByteArray() << fiveGiB << false << LoadError::None << buffer;
    // The same zeros before the end of the image are data for the decoder, more than its budget
    // allows: refused, after reading no more than the budget's share of them.
    QTest::newRow("progressive, 5 GiB of zeros before its end")
        << JpegKind::Progressive << QByteArray() << fiveGiB << true << LoadError::TooLarge
        << qint64(100) * 1024 * 1024;
}

// What follows a JPEG's end of image is never read, and does not count against its decoding
// budget: the picture opens as it would alone, by File > Open and from the command line.
void tst_Platform::jpegWithMoreAfterIt()
{
    QFETCH(JpegKind, kind);
    QFETCH(QByteArray, after);
    QFETCH(qint64, fileSize);
    QFETCH(bool, endMarkerLast);
    QFETCH(LoadError, error);
    QFETCH(qint64, mostRead);
    QTemporaryDir dir;
    QByteArray jpeg = fixtures::jpeg(fixtures::pattern(QSize(640, 480)), kind);
    const pictures::LoadedPicture alone =
        pictures::loadPicture(fixtures::writeFile(dir.filePath("alone.jpg"), jpeg));
    QCOMPARE(alone.error, LoadError::None);
    if (endMarkerLast)
        jpeg.chop(2);
    const QString path = fixtures::writeFile(dir.filePath("more.jpg"), jpeg + after);
    if (fileSize > 0) {
        QFile file(path);
        if (!file.resize(fileSize))
            QSKIP("the temporary folder's file system takes no file this large");
        if (endMarkerLast) {
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(fileSize - 2));
            QCOMPARE(file.write("\xFF\xD9", 2), qint64(2));
        }
    }

    const qint64 before = bytesRead();
    const pictures::LoadedPicture loaded = pictures::loadPicture(path);
    const qint64 read = bytesRead() - before;
    QCOMPARE(loaded.error, error);
    if (error == LoadError::None)
        QCOMPARE(loaded.image, alone.image);
    // Read once to decode and, where the file holds far more than the picture could need, once
    // more to find where the image ends.
    QVERIFY2(read < 2 * jpeg.size() + mostRead, qPrintable(QString::number(read)));

    // The check reads as little, and keeps the image alone.
    const OpenFile file(path);
    QVERIFY(file.fd >= 0);
    const qint64 beforeCheck = bytesRead();
    const pictures::JpegCheck check =
        pictures::checkJpeg(file.fd, [](QSize size) { return QRect(QPoint(0, 0), size); }, {});
    const qint64 checkRead = bytesRead() - beforeCheck;
    QCOMPARE(check.error, error);
    if (error == LoadError::None)
        QCOMPARE(check.bytes, jpeg);
    QVERIFY2(checkRead < 2 * jpeg.size() + mostRead, qPrintable(QString::number(checkRead)));

    // Start-up reads as little beside the check, for the part in view, and keeps as little.
    const qint64 sourcesBefore = m_engine.memoryUse().sources;
    const qint64 beforeStart = bytesRead();
    pictures::PictureInAdvance advance(m_engine, path);
    advance.applicationReady(QSize(64, 64));
    const pictures::OpenedPicture opened = advance.take(QSize(64, 64));
    const qint64 startRead = bytesRead() - beforeStart;
    QCOMPARE(opened.error, error);
    if (error == LoadError::None) {
        QCOMPARE(m_engine.memoryUse().sources - sourcesBefore, qint64(jpeg.size()));
        QCOMPARE(opened.picture.toImage(), alone.image);
    }
    QVERIFY2(startRead < 3 * jpeg.size() + mostRead, qPrintable(QString::number(startRead)));
}

// What the window draws of picture at once, from the cache, in its top-left corner; null when
// part of it is not there.
QImage drawnAtOnce(const pictures::Picture &picture, QSize size)
{
    QImage drawn(size, QImage::Format_RGB32);
    drawn.fill(Qt::black);
    QPainter painter(&drawn);
    pictures::TilesInView view;
    const QRegion missing = picture.draw(painter, QPoint(0, 0), QRect(QPoint(0, 0), size), view);
    painter.end();
    return missing.isEmpty() ? drawn : QImage();
}

void tst_Platform::startUpViewOfAChangedFile_data()
{
    QTest::addColumn<QByteArray>("kept"); // the file as the check reads it
    QTest::addColumn<QByteArray>("changed"); // written over it once the check has ended
    const QImage picture = fixtures::pattern(QSize(1500, 1100));
    QImage inverted = picture;
    inverted.invertPixels();
    const QByteArray kept = encodedJpeg(picture, {});
    // Written with the same tables, its bytes differ from the kept ones only from its data on.
    QTest::newRow("other pixels, the same header") << kept << encodedJpeg(inverted, {});
    QTest::newRow("another size") << kept << encodedJpeg(inverted.copy(0, 0, 1400, 1100), {});
}

// Start-up decodes the part in view from a read of its own of the file's start, beside the check:
// when the file has changed in place between the two, the window shows the picture the check
// kept, never the other's pixels.
void tst_Platform::startUpViewOfAChangedFile()
{
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, changed);
    QTemporaryDir dir;
    const QString path = fixtures::writeFile(dir.filePath("picture.jpg"), kept);
    const QImage expected =
        pictures::loadPicture(fixtures::writeFile(dir.filePath("kept.jpg"), kept)).image;
    QVERIFY(!expected.isNull());
    const QSize inView(64, 64);
    QSemaphore checked;
    std::atomic<bool> writtenOver {false};
    pictures::PictureInAdvance advance(m_engine, path, [&] {
        QFile file(path);
        writtenOver = file.open(QIODevice::ReadWrite) && file.write(changed) == changed.size() &&
            file.resize(changed.size());
        checked.release();
    });
    QVERIFY(checked.tryAcquire(1, 60000));
    QVERIFY(writtenOver);
    // Only now is the part in view read.
    advance.applicationReady(inView);
    const pictures::OpenedPicture opened = advance.take(inView);
    QCOMPARE(opened.error, LoadError::None);
    QCOMPARE(opened.picture.toImage(), expected);
    QCOMPARE(drawnAtOnce(opened.picture, inView),
        expected.copy(QRect(QPoint(0, 0), inView)).convertToFormat(QImage::Format_RGB32));
}

void tst_Platform::startUpViewOfSeveralScans_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("severalScans");
    const QImage photo = noise(QSize(1500, 1100), QImage::Format_RGB888);
    QTest::newRow("baseline") << encodedJpeg(photo, {}) << false;
    QTest::newRow("progressive") << encodedJpeg(photo, {2, 2, false, true}) << true;
    QTest::newRow("greyscale progressive") << encodedJpeg(photo, {1, 1, true, true}) << true;
}

// Start-up decodes the part in view of a JPEG of one scan beside the check, from the file's start
// as far as the part needs; of a JPEG of several scans in the check, which has read them all by
// the part's first row: a decode of its own would read every scan again, and hold all their
// coefficients.
void tst_Platform::startUpViewOfSeveralScans()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, severalScans);
    QTemporaryDir dir;
    const QString path = fixtures::writeFile(dir.filePath("picture.jpg"), content);
    const QImage expected = pictures::loadPicture(path).image;
    QVERIFY(!expected.isNull());
    const QSize inView(64, 64);
    const qint64 pixelsBefore = m_engine.memoryUse().pixels;
    std::atomic<qint64> pixelsChecked {-1};
    QSemaphore checked;
    const qint64 readBefore = bytesRead();
    pictures::PictureInAdvance advance(m_engine, path, [&] {
        pixelsChecked = m_engine.memoryUse().pixels;
        checked.release();
    });
    advance.applicationReady(inView);
    QVERIFY(checked.tryAcquire(1, 60000));
    const pictures::OpenedPicture opened = advance.take(inView);
    const qint64 read = bytesRead() - readBefore;
    QCOMPARE(opened.error, LoadError::None);
    QCOMPARE(opened.picture.toImage(), expected);
    QCOMPARE(drawnAtOnce(opened.picture, inView),
        expected.copy(QRect(QPoint(0, 0), inView)).convertToFormat(QImage::Format_RGB32));
    // The part in view was in the cache as the check ended, or came after from the other thread.
    QCOMPARE(pixelsChecked.load() > pixelsBefore, severalScans);
    if (severalScans)
        QCOMPARE(m_engine.memoryUse().pixels, pixelsChecked.load());
    // Beside the check's read, the other thread's: the top quarter of the file, or its header.
    const qint64 beside = severalScans ? 256 * 1024 : content.size() / 2;
    QVERIFY2(read < content.size() + beside, qPrintable(QString::number(read)));
}

void tst_Platform::workerThread_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("orHere");
    QTest::newRow("started") << false << false;
    QTest::newRow("started, or here") << false << true;
    QTest::newRow("refused") << true << false;
    QTest::newRow("refused, or here") << true << true;
}

// Work starts on a thread of its own; when the system refuses one, the start says so and leaves
// the work undone, or does it here before it returns.
void tst_Platform::workerThread()
{
    QFETCH(bool, refused);
    QFETCH(bool, orHere);
    QThread *ranOn = nullptr;
    const auto work = [&ranOn] { ranOn = QThread::currentThread(); };
    pictures::WorkerThread worker;
    bool started = true;
    {
        std::optional<NoThreads> noThreads;
        if (refused)
            noThreads.emplace();
        if (orHere)
            worker.startOrRunHere(work);
        else
            started = worker.start(work);
    }
    worker.wait();
    if (!refused) {
        QVERIFY(started);
        QVERIFY(ranOn && ranOn != QThread::currentThread());
    } else if (orHere) {
        QCOMPARE(ranOn, QThread::currentThread());
    } else {
        QVERIFY(!started);
        QCOMPARE(ranOn, nullptr);
    }
}

// At most its number of threads work at once, the rest waits its turn; with no thread to be had,
// the work waits for a thread of the pool that is busy, or is done here when there is none (or
// refused, when it must not be done here).
void tst_Platform::workerPool()
{
    QSemaphore go;
    QSemaphore done;
    std::atomic<int> begun {0};
    QMutex lock;
    QStringList order;
    QList<QThread *> threads;
    const auto job = [&](const char *name) {
        return [&, name] {
            ++begun;
            go.acquire();
            const QMutexLocker locked(&lock);
            order.append(QString::fromLatin1(name));
            threads.append(QThread::currentThread());
            done.release();
        };
    };

    pictures::WorkerPool two(2);
    for (const char *name : {"a", "b", "c", "d"})
        two.start(job(name));
    QTRY_COMPARE(begun.load(), 2);
    go.release();
    QVERIFY(done.tryAcquire(1, 10000));
    QTRY_COMPARE(begun.load(), 3); // the thread set free takes the next
    go.release(3);
    QVERIFY(done.tryAcquire(3, 10000));
    QVERIFY2(order.first() == "a" || order.first() == "b", qPrintable(order.join(' ')));
    QCOMPARE(QSet<QString>(order.begin(), order.end()), QSet<QString>({"a", "b", "c", "d"}));
    QCOMPARE(QSet<QThread *>(threads.begin(), threads.end()).size(), 2);
    QVERIFY(!threads.contains(QThread::currentThread()));

    pictures::WorkerPool refused(2);
    refused.start(job("e"));
    const int refusedBefore = threadshim::refusedStarts();
    {
        const NoThreads noThreads;
        refused.start(job("f"));
        QCOMPARE(threadshim::refusedStarts(), refusedBefore + 1);
        go.release(2);
        QVERIFY(done.tryAcquire(2, 10000));
    }
    QCOMPARE(order.mid(4), QStringList({"e", "f"}));
    QCOMPARE(threads.at(4), threads.at(5));
    QVERIFY(threads.at(5) != QThread::currentThread());

    pictures::WorkerPool none(2);
    go.release();
    {
        const NoThreads noThreads;
        // Work that must not run here is refused, not queued: nothing would ever take it.
        QVERIFY(!none.startElsewhere(job("never")));
        none.start(job("here"));
    }
    QCOMPARE(order.last(), "here");
    QCOMPARE(threads.last(), QThread::currentThread());
    QVERIFY(!order.contains("never"));
    QVERIFY(done.tryAcquire(1, 10000)); // the one done here
    // With a thread of the pool there, it waits for that one.
    go.release();
    {
        const NoThreads noThreads;
        QVERIFY(refused.startElsewhere(job("g")));
    }
    QVERIFY(done.tryAcquire(1, 10000));
    QCOMPARE(order.last(), "g");
    QCOMPARE(threads.last(), threads.at(4));
}

namespace {

// Counts the work that ran and the work destroyed, whether it ran or not.
struct Tally
{
    std::atomic<int> ran {0};
    std::atomic<int> gone {0};
};

std::function<void()> counted(Tally &tally, std::function<void()> work = {})
{
    auto mark = std::shared_ptr<void>(nullptr, [&tally](void *) { ++tally.gone; });
    return [&tally, mark, work = std::move(work)] {
        if (work)
            work();
        ++tally.ran;
    };
}

} // namespace

// Ending a pool drops what is queued, unrun, and waits for what runs; work given to it after its
// end runs where it is given, or is refused where it must not run there.
void tst_Platform::workerPoolEnds()
{
    QSemaphore go;
    QSemaphore running;
    Tally held;
    Tally queued;
    pictures::WorkerPool pool(1);
    pool.start(counted(held, [&] {
        running.release();
        go.acquire();
    }));
    QVERIFY(running.tryAcquire(1, 10000));
    for (int i = 0; i < 3; ++i)
        pool.start(counted(queued));

    std::atomic<bool> ended {false};
    std::thread ender([&] {
        pool.end();
        ended = true;
    });
    QTRY_COMPARE(queued.gone.load(), 3);
    QVERIFY(!ended); // the work under way holds it
    go.release();
    ender.join();
    QCOMPARE(held.ran.load(), 1);
    QCOMPARE(queued.ran.load(), 0);

    Tally after;
    QThread *ranOn = nullptr;
    pool.start(counted(after, [&ranOn] { ranOn = QThread::currentThread(); }));
    QCOMPARE(after.ran.load(), 1);
    QCOMPARE(ranOn, QThread::currentThread());
    QVERIFY(!pool.startElsewhere(counted(after)));
    QCOMPARE(after.ran.load(), 1);
}

// The engine's end refuses a check that waits for working memory, so that it ends at once, drops
// the checks queued behind it, and waits for the command that holds the memory. A picture kept
// past the end is let go of safely; its decodes are refused.
void tst_Platform::engineEnds()
{
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString held = dir.filePath(QStringLiteral("held.bmp"));
    const QString waiting = dir.filePath(QStringLiteral("waiting.bmp"));
    QVERIFY(fixtures::pattern(QSize(400, 300)).save(held, "bmp"));
    QVERIFY(fixtures::pattern(QSize(40, 30)).save(waiting, "bmp"));
    // A strip of the first takes almost all of the working share.
    const qint64 share = 400 * 64 * 4 + 1000;
    constexpr qint64 GiB = qint64(1) << 30;
    auto engine = std::make_unique<pictures::Engine>(pictures::PictureBudgets {GiB, GiB, share});
    pictures::OpenedPicture first = pictures::openPicture(*engine, held, {});
    QCOMPARE(first.error, LoadError::None);

    QSemaphore go;
    QSemaphore holding;
    engine->commands().start([&] {
        first.picture.forEachStrip([&](int, const QImage &) {
            holding.release();
            go.acquire();
            return false;
        });
    });
    QVERIFY(holding.tryAcquire(1, 10000));
    Tally checks;
    const auto check = [&] {
        pictures::openPicture(*engine, waiting, [](QSize size) { return QRect(QPoint(), size); });
    };
    const int checkers = engine->checkers().maxThreads();
    for (int i = 0; i < checkers + 4; ++i)
        engine->checkers().start(counted(checks, check));

    std::atomic<bool> ended {false};
    std::thread ender([&] {
        engine->end();
        ended = true;
    });
    // Every check ended, refused its memory, or was dropped; the command still holds the end.
    QTRY_COMPARE(checks.gone.load(), checkers + 4);
    QVERIFY(checks.ran.load() <= checkers);
    QVERIFY(!ended);
    go.release();
    ender.join();

    QVERIFY(first.picture.toImage().isNull());
    engine.reset();
    first.picture = pictures::Picture();
}

// Qt's own pool, refused a thread, reports the work as started but never does it, and is never
// done after: WorkerThread.h's reason not to use it. When Qt changes this, the pool will do.
void tst_Platform::qtPoolLosesRefusedWork()
{
    // Never destroyed: its destructor would wait for the lost work for ever.
    static QThreadPool *const pool = new QThreadPool;
    std::atomic<bool> ran {false};
    bool started = false;
    {
        const NoThreads noThreads;
        const int refusedBefore = threadshim::refusedStarts();
        started = pool->tryStart([&ran] { ran = true; });
        QCOMPARE(threadshim::refusedStarts(), refusedBefore + 1);
    }
    QVERIFY(started);
    QVERIFY(!pool->waitForDone(300));
    QVERIFY(!ran);
}

void tst_Platform::loadingWithoutThreads_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("inAdvance"); // as start-up loads the command line's picture
    QTest::addColumn<bool>("threadAsked"); // a worker would take part

    QTest::newRow("3000 x 2000 jpeg") << "jpeg" << QSize(3000, 2000) << false << false;
    QTest::newRow("small jpeg") << "jpeg" << QSize(64, 48) << false << false;
    QTest::newRow("bmp") << "bmp" << QSize(300, 200) << false << false;
    QTest::newRow("gif") << "gif" << QSize(300, 200) << false << false;
    QTest::newRow("ico") << "ico" << QSize(32, 32) << false << false;
    QTest::newRow("3000 x 2000 jpeg in advance") << "jpeg" << QSize(3000, 2000) << true << true;
    QTest::newRow("bmp in advance") << "bmp" << QSize(300, 200) << true << true;
}

// When the system gives no thread, every picture loads all the same, and the same, on the thread
// that asked for it.
void tst_Platform::loadingWithoutThreads()
{
    QFETCH(QString, format);
    QFETCH(QSize, size);
    QFETCH(bool, inAdvance);
    QFETCH(bool, threadAsked);
    QTemporaryDir dir;
    const QString path = fixtures::writePicture(
        dir.filePath("picture." + format), size, format.toLatin1().constData());
    const pictures::LoadedPicture expected = pictures::loadPicture(path);
    QCOMPARE(expected.error, LoadError::None);

    const int refusedBefore = threadshim::refusedStarts();
    pictures::LoadedPicture loaded;
    {
        const NoThreads noThreads;
        if (inAdvance) {
            pictures::PictureInAdvance advance(m_engine, path);
            advance.applicationReady(QSize(64, 64));
            const pictures::OpenedPicture opened = advance.take(QSize(64, 64));
            loaded = pictures::LoadedPicture {opened.picture.toImage(), opened.error};
            QCOMPARE(advance.take(QSize()).error, LoadError::CannotOpen); // given once
        } else {
            loaded = pictures::loadPicture(path);
        }
    }
    QCOMPARE(threadshim::refusedStarts() > refusedBefore, threadAsked);
    QCOMPARE(loaded.error, LoadError::None);
    QCOMPARE(loaded.image, expected.image);
}

// Start-up reads the fonts and connects the bus ahead of Qt on threads of its own; without them
// it goes on as Qt would alone.
void tst_Platform::startUpWithoutThreads()
{
    const int refusedBefore = threadshim::refusedStarts();
    {
        const NoThreads noThreads;
        const platform::StartUpInAdvance startUp;
    }
    QCOMPARE(threadshim::refusedStarts(), refusedBefore + 2);
}

void tst_Platform::openDialogListsEachEntrysFiles_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QStringList>("listed");
    const QStringList pictures {"a.bmp", "b.ICO", "c.gif", "d.jpg", "e.JPEG"};
    QTest::newRow("all pictures") << 1 << pictures;
    QTest::newRow("bmp") << 2 << QStringList {"a.bmp", "b.ICO"};
    QTest::newRow("gif") << 3 << QStringList {"c.gif"};
    QTest::newRow("jpeg") << 4 << QStringList {"d.jpg", "e.JPEG"};
}

// The real dialog, run and read while it is open: each entry lists its own patterns' files.
void tst_Platform::openDialogListsEachEntrysFiles()
{
    QFETCH(int, entry);
    QFETCH(QStringList, listed);
    QTemporaryDir dir;
    for (const char *name : {"a.bmp", "b.ICO", "c.gif", "d.jpg", "e.JPEG", "f.png", "g.txt"})
        fixtures::writeFile(dir.filePath(name), "x");
    QVERIFY(QDir(dir.path()).mkdir("sub"));

    platform::CommonDialog dialog;
    dialog.Filter = OpenFilter;
    dialog.FilterIndex = entry;
    dialog.FileName = dir.filePath("a.bmp");
    QStringList seen;
    const fixtures::ModalScript script([&] {
        auto *shown = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(shown);
        auto *view = shown->findChild<QAbstractItemView *>(QStringLiteral("listView"));
        QVERIFY(view);
        QTRY_VERIFY(view->model()->rowCount(view->rootIndex()) > 0);
        QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), int(listed.size()) + 1);
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            seen.append(view->model()->index(row, 0, view->rootIndex()).data().toString());
        shown->reject();
    });
    QVERIFY(!dialog.ShowOpen(nullptr));
    QVERIFY(script.ran() && !script.timedOut());
    QCOMPARE(QDir(m_config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), {});
    seen.sort(Qt::CaseInsensitive);
    QCOMPARE(seen, QStringList(listed) << "sub");
    QCOMPARE(dialog.FileName, dir.filePath("a.bmp"));
}

void tst_Platform::fileDialogShowsWholeColumns_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("Open") << false;
    QTest::newRow("Save As") << true;
}

// The real dialog, as it opens on a folder of pictures: every column of the detail view is as
// wide as its contents and its title, and all four fit in the view, so a size reads "12.01 KiB"
// whole rather than "12....KiB".
void tst_Platform::fileDialogShowsWholeColumns()
{
    QFETCH(bool, save);
    QTemporaryDir dir;
    for (const char *name : {"a picture with a rather long name.bmp", "b.ico", "c.gif", "d.jpg"})
        fixtures::writeFile(dir.filePath(name), QByteArray(12300, 'x'));

    platform::CommonDialog dialog;
    dialog.Filter = OpenFilter;
    dialog.FileName = dir.filePath("d.jpg");
    const fixtures::ModalScript script([&] {
        auto *shown = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(shown);
        auto *view = shown->findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(view && view->isVisible());
        QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 4);
        const QModelIndex size = view->model()->index(0, 1, view->rootIndex());
        QVERIFY(size.data().toString().endsWith(QStringLiteral("KiB")));
        QHeaderView *header = view->header();
        const auto wanted = [&](int column) {
            return std::max(header->sectionSizeHint(column),
                static_cast<QAbstractItemView *>(view)->sizeHintForColumn(column));
        };
        const int last = header->count() - 1;
        QCOMPARE(last, 3);
        // The folder is read after the dialog shows; the columns then fit at once.
        QTRY_VERIFY(header->sectionSize(1) >= wanted(1));
        int total = wanted(last);
        for (int column = 0; column < last; ++column) {
            QVERIFY2(header->sectionSize(column) >= wanted(column),
                qPrintable(QStringLiteral("column %1: %2 < %3")
                               .arg(column)
                               .arg(header->sectionSize(column))
                               .arg(wanted(column))));
            total += header->sectionSize(column);
        }
        QVERIFY2(total <= view->viewport()->width(),
            qPrintable(QStringLiteral("%1 > %2").arg(total).arg(view->viewport()->width())));
        shown->reject();
    });
    QVERIFY(!(save ? dialog.ShowSave(nullptr) : dialog.ShowOpen(nullptr)));
    QVERIFY(script.ran() && !script.timedOut());
}

void tst_Platform::messageBox_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QStringList>("buttons");
    const QStringList okCancel {"OK", "Cancel"};
    using namespace platform::MsgBoxStyle;
    QTest::newRow("17, Enter") << CriticalOkCancel << int(Qt::Key_Return) << 1
                               << int(QMessageBox::Critical) << okCancel;
    QTest::newRow("17, Esc") << CriticalOkCancel << int(Qt::Key_Escape) << 2
                             << int(QMessageBox::Critical) << okCancel;
    QTest::newRow("49, Enter") << (Exclamation | OkCancel) << int(Qt::Key_Return) << 1
                               << int(QMessageBox::Warning) << okCancel;
    QTest::newRow("64, Esc") << Information << int(Qt::Key_Escape) << 1
                             << int(QMessageBox::Information) << QStringList {"OK"};
}

// The real box, answered from the keyboard: its buttons, default, icon and answer code.
void tst_Platform::messageBox()
{
    QFETCH(int, style);
    QFETCH(int, key);
    QFETCH(int, answer);
    QFETCH(int, icon);
    QFETCH(QStringList, buttons);
    QStringList shownButtons;
    QString text, title;
    int shownIcon = -1;
    const fixtures::ModalScript script([&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        text = box->text();
        title = box->windowTitle();
        shownIcon = box->icon();
        for (QAbstractButton *button : box->buttons())
            shownButtons.append(button->text().remove('&'));
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
        QTest::keyClick(box, Qt::Key(key));
    });
    QCOMPARE(platform::MsgBox(nullptr, "Delete File [a & <b>]...", style, "Warning"), answer);
    QVERIFY(script.ran() && !script.timedOut());
    QCOMPARE(text, QStringLiteral("Delete File [a & <b>]..."));
    QCOMPARE(title, QStringLiteral("Warning"));
    QCOMPARE(shownIcon, icon);
    shownButtons.sort();
    buttons.sort();
    QCOMPARE(shownButtons, buttons);
}

void tst_Platform::messageBoxShowsLongPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("asItIs"); // it breaks where lines may break in any text
    QTest::newRow("a name far wider than the box")
        << "/home/ann/Pictures/" + QString(250, 'n') + "/sea.jpg" << false;
    QTest::newRow("accented letters")
        << "/home/" + QString::fromUtf8("e\xCC\x81").repeated(150) << false;
    QTest::newRow("replaced bytes")
        << "/tmp/" + QString(251, QChar::ReplacementCharacter) + ".bmp" << false;
    QTest::newRow("many short folders") << QString("/folder").repeated(150) + "/sea.jpg" << true;
    QTest::newRow("ideographs") << "/home/" + QString(120, QChar(0x5199)) + ".jpg" << true;
}

// However long the path, the box stays within its width and shows every character of it,
// wrapped: the label is word-wrapped, and the lines the text takes at its width fit in it.
void tst_Platform::messageBoxShowsLongPaths()
{
    QFETCH(QString, path);
    QFETCH(bool, asItIs);
    const QString text = "Delete File [" + path + "]...";
    QString shown;
    QString wrapped;
    const fixtures::ModalScript script([&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        shown = box->text();
        QLabel *label = nullptr;
        for (QLabel *candidate : box->findChildren<QLabel *>()) {
            if (candidate->text() == shown)
                label = candidate;
        }
        QVERIFY(label);
        QVERIFY(box->width() <= 1000);
        QVERIFY(label->wordWrap());
        const QRect needed = label->fontMetrics().boundingRect(
            QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, label->text());
        QVERIFY2(needed.width() <= label->width(),
            qPrintable(QStringLiteral("%1 > %2").arg(needed.width()).arg(label->width())));
        QVERIFY2(needed.height() <= label->height(),
            qPrintable(QStringLiteral("%1 > %2").arg(needed.height()).arg(label->height())));
        QVERIFY(label->geometry().right() < box->width());
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QCOMPARE(platform::MsgBox(nullptr, text, platform::MsgBoxStyle::CriticalOkCancel, "Warning"),
        platform::MsgBoxResult::Cancel);
    QVERIFY(script.ran() && !script.timedOut());
    // The breaks it may take are invisible, and never between a letter and its accent: the text
    // is the path's, character for character.
    constexpr QChar ZeroWidthSpace(0x200B);
    QVERIFY(!shown.contains(QString(ZeroWidthSpace) + QChar(0x0301)));
    if (asItIs)
        QCOMPARE(shown, text);
    QCOMPARE(shown.remove(ZeroWidthSpace), text);
}

void tst_Platform::modalDialogComesBack_data()
{
    QTest::addColumn<bool>("minimized");
    QTest::newRow("minimized") << true;
    QTest::newRow("behind the main window") << false;
}

// The main window that a modal dialog blocks, activated, brings the dialog back restored and
// active: minimized, it would leave the program taking no input. Once the dialog has returned,
// the main window is activated as any window is.
void tst_Platform::modalDialogComesBack()
{
    QFETCH(bool, minimized);
    QWidget main;
    main.show();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QDialog dialog(&main);
    dialog.setWindowTitle(QStringLiteral("Modal"));
    bool wasMinimized = false;
    const fixtures::ModalScript script([&] {
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        if (minimized) {
            dialog.showMinimized();
            QTRY_VERIFY(dialog.isMinimized());
            wasMinimized = true;
        }
        main.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &dialog);
        QVERIFY(!dialog.isMinimized());
        QVERIFY(dialog.isVisible());
        dialog.accept();
    });
    QCOMPARE(platform::execModal(dialog), int(QDialog::Accepted));
    QVERIFY(script.ran() && !script.timedOut());
    QCOMPARE(wasMinimized, minimized);
    main.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &main);
    QVERIFY(dialog.isHidden());
}

QTEST_MAIN(tst_Platform)
#include "tst_platform.moc"
