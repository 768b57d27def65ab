// The index of a JPEG's data and the band JPEGs made from it: every band decoded on its own gives
// exactly the rows of the whole picture, for every sampling, with restart markers or without, and
// its JPEG is one libjpeg decodes without a warning; what cannot be indexed is refused.
#include <csetjmp>
#include <cstring>

#include <QBuffer>
#include <QImageReader>
#include <QTest>

#include <jpeglib.h>

#include "pictures/JpegFile.h"
#include "pictures/JpegIndex.h"
#include "tests/support/Fixtures.h"

namespace {

using fixtures::JpegWriting;

// A picture that varies slowly down its rows and hardly across them: its DC differences are
// small, its DC values at a band's start are not, so a table made for its data lacks their sizes.
QImage gradient(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // At a height of 157 the first row gives 0 and the last 156 * 255 / 156 = 255. The max
            // keeps a picture of one row from dividing by zero.
            const int v = y * 255 / std::max(1, size.height() - 1);
            // Blue gains 1 every 16 columns, so a row of 203 pixels changes by 12 at most before
            // the mask. Where the sum passes 255 it wraps: 255 + 12 becomes 11.
            image.setPixel(x, y, qRgb(v, 255 - v, (v + x / 16) & 0xFF));
        }
    }
    return image;
}

QImage photo(QSize size)
{
    return fixtures::photo(size, {.seed = 7, .amplitude = 32, .blueNoise = true});
}

QImage grey(const QImage &image)
{
    return image.convertToFormat(QImage::Format_Grayscale8);
}

QSize sizeOf(const QByteArray &file)
{
    QBuffer buffer;
    buffer.setData(file);
    return QImageReader(&buffer, "jpeg").size();
}

// Rows of a decode, copied into a picture of the part's size.
struct Part
{
    explicit Part(const QRect &area)
        : area(area)
        , image(area.size(), QImage::Format_RGB888)
    {
        // A row the decoder never hands over stays magenta, so a missing row shows in the
        // comparison of pictures as well as in the row count.
        image.fill(Qt::magenta);
    }
    // The returned function holds this, so the Part has to stay alive and in its place until the
    // decode is over.
    pictures::JpegRowSink sink()
    {
        return [this](int y, const uchar *rgb) {
            // QRect::bottom() is the last row inside: an area from row 16 that is 16 high ends at
            // 31, and row 32 is refused. Returning false tells the decoder that the row was not
            // taken.
            if (y < area.top() || y > area.bottom())
                return false;
            // Only the pixels are copied, since QImage pads its lines to four bytes: 203 pixels
            // are 609 bytes in a line of 612. The row's first pixel has to be the one at the
            // area's left edge.
            std::memcpy(image.scanLine(y - area.top()), rgb, size_t(area.width()) * 3);
            ++rows;
            return true;
        };
    }
    QRect area;
    QImage image;
    int rows = 0;
};

// The reference that the bands are compared with. A decode that fails, or gives more or fewer rows
// than the header declares, becomes a null image.
QImage wholeDecode(const QByteArray &file)
{
    Part whole(QRect(QPoint(0, 0), sizeOf(file)));
    if (!pictures::decodeJpeg(file, whole.area, whole.sink()) || whole.rows != whole.area.height())
        return QImage();
    return whole.image;
}

struct Warnings
{
    // Has to stay the first member: libjpeg hands back a pointer to this part, and failed() casts
    // it to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// leads back to the setjmp in warningsDecoding(), which then returns -1.
void failed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Warnings *>(info->err)->jump, 1);
}

// Only the printing is silenced; libjpeg's default emit_message still counts each warning in
// num_warnings.
void quiet(j_common_ptr) { }

// libjpeg's own decode of a whole JPEG to its end: how many warnings it gave, -1 for an error.
int warningsDecoding(const QByteArray &file)
{
    jpeg_decompress_struct info {};
    Warnings errors {};
    // jpeg_std_error() fills in every handler, so the two replacements have to come after it, and
    // all of it before the decompressor is created, which may already report errors.
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = failed;
    errors.pub.output_message = quiet;
    jpeg_create_decompress(&info);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    // The bytes are read in place and not copied, so file has to outlive the decode. If they run
    // out, libjpeg supplies an end marker of its own and counts a warning.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(file.constData()),
        static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // The output width and the number of components are settled only by jpeg_start_decompress(). A
    // row takes one byte a pixel for grey and four for CMYK.
    std::vector<JSAMPLE> row(size_t(info.output_width) * size_t(info.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, rows, 1);
    // Reads on to the end marker, so bytes left over behind the last row are counted as warnings
    // too.
    jpeg_finish_decompress(&info);
    const int warnings = int(errors.pub.num_warnings);
    jpeg_destroy_decompress(&info);
    return warnings;
}

QByteArray written(const QImage &image, const JpegWriting &writing)
{
    return fixtures::jpegWritten(image, writing);
}

// One entry a component, luma first, as horizontal by vertical factor. The largest factors set the
// MCU: 8 x 8 pixels here, then 16 x 8, 8 x 16, 32 x 8, and 16 x 16 for the mixed one, whose two
// chroma components differ from each other.
const QList<QSize> Sampling444 = {{1, 1}, {1, 1}, {1, 1}};
const QList<QSize> Sampling422 = {{2, 1}, {1, 1}, {1, 1}};
const QList<QSize> Sampling440 = {{1, 2}, {1, 1}, {1, 1}};
const QList<QSize> Sampling411 = {{4, 1}, {1, 1}, {1, 1}};
const QList<QSize> SamplingMixed = {{2, 2}, {2, 1}, {1, 2}};

} // namespace

class tst_JpegIndex : public QObject
{
    Q_OBJECT

private slots:
    void bandsAreTheWholePicturesRows_data();
    void bandsAreTheWholePicturesRows();
    void refused_data();
    void refused();
    void bandsOfAFileCutShortFail();
};

void tst_JpegIndex::bandsAreTheWholePicturesRows_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("bandMcuRows");
    const QSize size(203, 157); // neither dimension a multiple of any MCU's
    const QImage picture = photo(size);
    const QImage slow = gradient(size);
    QTest::newRow("4:2:0") << written(picture, {}) << 1;
    // With MCUs of 16 x 16 the 157 rows make 10 MCU rows, which 3 does not divide, so the last
    // band is a short one.
    QTest::newRow("4:2:0, bands of 3 MCU rows") << written(picture, {}) << 3;
    QTest::newRow("4:4:4") << written(picture, {.sampling = Sampling444}) << 2;
    QTest::newRow("4:2:2") << written(picture, {.sampling = Sampling422}) << 1;
    QTest::newRow("4:4:0") << written(picture, {.sampling = Sampling440}) << 1;
    QTest::newRow("4:4:0, bands of 2") << written(picture, {.sampling = Sampling440}) << 2;
    QTest::newRow("4:1:1") << written(picture, {.sampling = Sampling411}) << 1;
    QTest::newRow("mixed sampling") << written(picture, {.sampling = SamplingMixed}) << 1;
    QTest::newRow("grey") << written(grey(picture), {}) << 2;
    // A scan of a single component is not interleaved, so its MCU is one 8 x 8 block whatever the
    // factors say: 20 MCU rows here, not 10.
    QTest::newRow("grey 2 x 2") << written(grey(picture), {.sampling = {{2, 2}}}) << 1;
    QTest::newRow("CMYK") << written(picture, {.sampling = {}, .cmyk = true}) << 1;
    QTest::newRow("quality 100") << written(picture, {.quality = 100}) << 1;
    // A row has 13 MCUs, so restarts every 7 fall in the middle of rows and drift against the
    // starts of the bands.
    QTest::newRow("4:2:0, restart every 7 MCUs") << written(picture, {.restartMcus = 7}) << 1;
    // The second band starts at MCU row 3, inside a restart interval, and the third at row 6,
    // right on a restart.
    QTest::newRow("4:2:0, restart every 2 rows, bands of 3")
        << written(picture, {.restartRows = 2}) << 3;
    QTest::newRow("4:4:4, restart every row")
        << written(picture, {.sampling = Sampling444, .restartRows = 1}) << 1;
    QTest::newRow("grey, restart every 3 MCUs") << written(grey(picture), {.restartMcus = 3}) << 2;
    QTest::newRow("restart every MCU")
        << written(picture, {.sampling = Sampling422, .restartMcus = 1}) << 1;
    QTest::newRow("4:2:0, tables of its own, slow gradient")
        << written(slow, {.optimized = true}) << 1;
    QTest::newRow("4:4:4, tables of its own, slow gradient")
        << written(slow, {.sampling = Sampling444, .optimized = true}) << 3;
    QTest::newRow("4:2:2, tables of its own, restart every 5 MCUs")
        << written(slow, {.sampling = Sampling422, .restartMcus = 5, .optimized = true}) << 1;
    QTest::newRow("grey, tables of its own") << written(grey(slow), {.optimized = true}) << 1;
    QTest::newRow("4:2:0, end of block in 16 bits")
        << written(picture, {.longEndOfBlock = true}) << 1;
    QTest::newRow("4:2:0, 1 x 300") << written(photo(QSize(1, 300)), {}) << 1;
    // MCUs of 16 rows cut 33 rows into three, the last holding a single row of the picture.
    QTest::newRow("4:4:0, 300 x 33")
        << written(photo(QSize(300, 33)), {.sampling = Sampling440}) << 1;
    QTest::newRow("4:2:0, one MCU") << written(photo(QSize(9, 7)), {}) << 1;
    // 520 rows are 33 MCU rows, so bands of 16 leave one MCU row for the last band.
    QTest::newRow("4:2:0, 1024 x 520, bands of 16")
        << written(photo(QSize(1024, 520)), {.quality = 95}) << 16;
}

void tst_JpegIndex::bandsAreTheWholePicturesRows()
{
    QFETCH(QByteArray, file);
    QFETCH(int, bandMcuRows);
    const QImage whole = wholeDecode(file);
    QVERIFY(!whole.isNull());
    const std::optional<pictures::JpegIndex> index = pictures::indexJpeg(file, bandMcuRows);
    QVERIFY(index);
    QCOMPARE(index->size, whole.size());
    QVERIFY(index->bandCount() > 0);

    const auto check = [&](int first, int last, const QRect &columns) {
        // Takes the height from the bands and the width from columns, so one check serves both
        // full rows and a part of them.
        const QRect area = index->rowsOf(first, last) & columns;
        Part part(area);
        QVERIFY2(pictures::decodeJpegBands(file, *index, area, part.sink()),
            qPrintable(QStringLiteral("bands %1 to %2").arg(first).arg(last)));
        QCOMPARE(part.rows, area.height());
        QCOMPARE(part.image, whole.copy(area));
    };
    const QRect everyColumn(QPoint(0, 0), whole.size());
    for (int band = 0; band < index->bandCount(); ++band) {
        check(band, band, everyColumn);
        // A QVERIFY or QCOMPARE that fails inside the lambda returns from the lambda only, so the
        // loop has to ask whether to stop.
        if (QTest::currentTestFailed())
            return;
        // The band's JPEG is one as libjpeg writes them: nothing past its data, stuffed bytes
        // where they should be.
        const std::optional<pictures::JpegBandStream> stream =
            pictures::bandStream(file, *index, band, band);
        QVERIFY(stream);
        // Zero rules out warnings and also the -1 that stands for a decode given up.
        QCOMPARE(warningsDecoding(stream->bytes), 0);
        // The stream may cover more rows than the band but not fewer: for a band of rows 16 to 31,
        // a top of 8 and a height of 32 would do.
        QVERIFY(stream->top <= index->rowsOf(band, band).top());
        QVERIFY(stream->top + stream->height >= index->rowsOf(band, band).bottom() + 1);
    }
    const int last = index->bandCount() - 1;
    check(0, last, everyColumn);
    check(last / 2, last, everyColumn);
    // Also tries a part that starts away from the left edge: at a width of 203, the 50 columns
    // from 67 on. The max keeps one column where the picture is only 1 wide.
    check(last, last, QRect(whole.width() / 3, 0, std::max(1, whole.width() / 4), whole.height()));
}

void tst_JpegIndex::refused_data()
{
    QTest::addColumn<QByteArray>("file");
    const QImage picture = photo(QSize(203, 157));
    QTest::newRow("progressive") << written(picture, {.progressive = true});
    QTest::newRow("arithmetic") << written(picture, {.arithmetic = true});
    QTest::newRow("a scan for each component") << written(picture, {.scanPerComponent = true});
    QTest::newRow("declared 65500 x 65500") << fixtures::jpegHeaderOnly(65500, 65500);
    QTest::newRow("declared 0 rows") << fixtures::jpegHeaderOnly(64, 0);
    QTest::newRow("empty") << QByteArray();
    // After the start marker and an APP0 marker, the blank and the n are read as the segment's
    // length, 0x206E or 8302 bytes, far more than follow.
    QTest::newRow("not a JPEG") << QByteArray("\xFF\xD8\xFF\xE0 nothing more");

    const QByteArray good = written(picture, {});
    const QByteArray restarts = written(picture, {.restartMcus = 7});
    QByteArray twelveBits = good;
    // In a frame header the marker takes two bytes and the length two more, so the sample
    // precision is the byte at 4.
    twelveBits[good.indexOf("\xFF\xC0") + 4] = char(12);
    QTest::newRow("12-bit samples") << twelveBits;
    // The marker, the length, the table's class and number and its 16 counts take 21 bytes, so the
    // cut leaves at most 9 bytes of the symbols behind them.
    QTest::newRow("cut in its tables") << good.left(good.indexOf("\xFF\xC4") + 30);
    QTest::newRow("cut in its data") << good.left(good.size() / 2);
    // Takes off the two bytes of the end marker and one byte of the data before it.
    QTest::newRow("cut before its last bytes of data") << good.left(good.size() - 3);
    QByteArray wrongRestart = restarts;
    // Restart markers count from D0 to D7 and start over. The fourth one now says D4, where D3 is
    // due.
    wrongRestart[restarts.indexOf("\xFF\xD3") + 1] = char(0xD4);
    QTest::newRow("a restart marker out of turn") << wrongRestart;
    QByteArray missingRestart = restarts;
    // With both bytes gone, D3 follows D1 and two restart intervals run into one.
    missingRestart.remove(restarts.indexOf("\xFF\xD2"), 2);
    QTest::newRow("a restart marker missing") << missingRestart;

    // Damage just before, at and just after where a band's data starts: a marker inside the
    // data, and a run of ones, which no code is.
    const std::optional<pictures::JpegIndex> index = pictures::indexJpeg(good, 1);
    // The damage below needs a fourth band. Without one only these rows are left out; those added
    // above still run.
    if (!index || index->bandCount() < 4)
        return;
    const qsizetype seam = index->bands[3].offset;
    const QByteArray marker("\xFF\xC4", 2);
    // The length is given because a zero byte would end a plain string. Without the stuffed zeros
    // this is 64 one bits in a row, while a Huffman code has at most 16.
    const QByteArray ones = QByteArray("\xFF\x00", 2).repeated(8);
    for (const qsizetype at : {seam - 5, seam, seam + 5}) {
        const QString where = at < seam ? QStringLiteral("before") : at == seam ? "at" : "after";
        // As many bytes are overwritten as are put in, so the file keeps its length and everything
        // behind the damage stays at its offset.
        QTest::newRow(qPrintable("a marker " + where + " a seam"))
            << QByteArray(good).replace(at, marker.size(), marker);
        QTest::newRow(qPrintable("ones " + where + " a seam"))
            << QByteArray(good).replace(at, ones.size(), ones);
    }
}

void tst_JpegIndex::refused()
{
    QFETCH(QByteArray, file);
    // Whether a file is refused must not depend on how many MCU rows go into a band.
    for (const int bandMcuRows : {1, 4})
        QVERIFY(!pictures::indexJpeg(file, bandMcuRows));
}

void tst_JpegIndex::bandsOfAFileCutShortFail()
{
    const QByteArray file = written(photo(QSize(203, 157)), {});
    const std::optional<pictures::JpegIndex> index = pictures::indexJpeg(file, 1);
    QVERIFY(index);
    const int last = index->bandCount() - 1;
    // The index was made from the whole file, so the last band starts inside the cut file but its
    // data breaks off after 10 bytes.
    const QByteArray cut = file.left(index->bands[size_t(last)].offset + 10);
    Part part(index->rowsOf(last, last));
    QVERIFY(!pictures::decodeJpegBands(cut, *index, part.area, part.sink()));
    QVERIFY(!pictures::bandStream(cut, *index, last, last));
    QVERIFY(!pictures::bandStream(file.left(100), *index, 0, 0));
    // The file is whole here; it is the range that is wrong, as it ends one band past the last.
    QVERIFY(!pictures::bandStream(file, *index, last, last + 1));
}

QTEST_GUILESS_MAIN(tst_JpegIndex)
#include "tst_jpegindex.moc"
