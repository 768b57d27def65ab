// PNG written with zlib directly: Qt's writer lets libpng try every row filter and compresses
// harder than a clipboard transfer is worth, which takes seconds for a large photo on one core.
#include "PngEncoder.h"

#include <algorithm>
#include <vector>

#include <QThread>
#include <QtEndian>

#include <zlib.h>

#include "WorkerThread.h"

namespace pictures {

namespace {

// Fast deflate: on a photo-like picture about as small as Qt's writer at its default, in a
// quarter of its time on one core. Runs alone (Z_RLE) went twice as fast on pure noise but lost
// a fifth in size wherever a channel is flat, as in drawings and screenshots.
constexpr int CompressionLevel = 1;
constexpr int Strategy = Z_DEFAULT_STRATEGY;
// Each band of rows holds at least this much raw data: smaller ones cost more in starting a
// thread and in the compression lost at a band's border than they win.
constexpr qint64 LeastBandBytes = qint64(4) << 20;
// A band's data goes in one IDAT chunk, whose length is a 31-bit number.
constexpr qint64 MostBandBytes = qint64(256) << 20;

constexpr uchar Signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uchar ColourRgb = 2, ColourRgba = 6;
// The "up" filter (each byte less the one above it): as good as any on photos and icons, and a
// plain subtraction, where choosing a filter per row would cost more than the deflate.
constexpr uchar FilterUp = 2;

struct Band
{
    int firstRow = 0;
    int endRow = 0;
    QByteArray deflated; // raw deflate data, ended on a byte border (the last one ended for good)
    uLong adler = 1; // of the band's filtered rows, for the zlib stream's check value
    qint64 length = 0; // of the band's filtered rows
    bool ok = false;
};

// One row of the picture as PNG samples, red, green, blue (and alpha).
class RowReader
{
public:
    explicit RowReader(const QImage &picture)
        : m_picture(picture)
        , m_alpha(picture.hasAlphaChannel())
    {
        // A JPEG's RGB888 rows and the 32-bit rows are read as they are; anything else is
        // converted once.
        const QImage::Format direct = m_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        if (m_picture.format() != QImage::Format_RGB888 && m_picture.format() != direct)
            m_picture = m_picture.convertToFormat(direct);
    }

    bool alpha() const { return m_alpha; }
    int channels() const { return m_alpha ? 4 : 3; }
    qsizetype rowBytes() const { return qsizetype(m_picture.width()) * channels(); }

    // The row's samples, in buffer when they have to be unpacked.
    const uchar *row(int y, uchar *buffer) const
    {
        const uchar *line = m_picture.constScanLine(y);
        if (m_picture.format() == QImage::Format_RGB888)
            return line;
        const auto *pixels = reinterpret_cast<const QRgb *>(line);
        uchar *out = buffer;
        for (int x = 0; x < m_picture.width(); ++x) {
            const QRgb pixel = pixels[x];
            *out++ = uchar(qRed(pixel));
            *out++ = uchar(qGreen(pixel));
            *out++ = uchar(qBlue(pixel));
            if (m_alpha)
                *out++ = uchar(qAlpha(pixel));
        }
        return buffer;
    }

private:
    QImage m_picture;
    bool m_alpha;
};

void deflateBand(const RowReader &rows, Band &band, bool last)
{
    z_stream stream {};
    // Raw deflate: the zlib header and check value are written once for all bands.
    if (deflateInit2(&stream, CompressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Strategy) != Z_OK)
        return;
    const qsizetype rowBytes = rows.rowBytes();
    band.length = qint64(band.endRow - band.firstRow) * (rowBytes + 1);
    // Room for all of it at once, so that deflate never waits for more; a sync flush adds at
    // most a few bytes.
    band.deflated.resize(qsizetype(deflateBound(&stream, uLong(band.length))) + 16);
    stream.next_out = reinterpret_cast<Bytef *>(band.deflated.data());
    stream.avail_out = uInt(band.deflated.size());

    std::vector<uchar> unpacked(size_t(rowBytes) * 2);
    std::vector<uchar> filtered(size_t(rowBytes) + 1);
    filtered[0] = FilterUp;
    const uchar *above = nullptr;
    int status = Z_OK;
    for (int y = band.firstRow; y < band.endRow && status == Z_OK; ++y) {
        // Two buffers in turn, so that the row above stays readable when rows are unpacked.
        uchar *buffer = unpacked.data() + ((y & 1) ? rowBytes : 0);
        const uchar *row = rows.row(y, buffer);
        if (y == 0) {
            std::copy(row, row + rowBytes, filtered.begin() + 1);
        } else {
            if (!above)
                above = rows.row(y - 1, unpacked.data() + ((y & 1) ? 0 : rowBytes));
            for (qsizetype i = 0; i < rowBytes; ++i)
                filtered[size_t(i) + 1] = uchar(row[i] - above[i]);
        }
        above = row;
        band.adler = adler32(band.adler, filtered.data(), uInt(filtered.size()));
        stream.next_in = filtered.data();
        stream.avail_in = uInt(filtered.size());
        const bool end = y + 1 == band.endRow;
        status = deflate(&stream, !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
        if (status == Z_STREAM_END || (status == Z_OK && stream.avail_in == 0))
            status = Z_OK;
        else
            status = Z_BUF_ERROR;
    }
    band.deflated.resize(band.deflated.size() - qsizetype(stream.avail_out));
    band.ok = status == Z_OK && stream.avail_in == 0;
    deflateEnd(&stream);
}

void appendChunk(QByteArray &png, const char type[4], const QByteArray &data)
{
    uchar length[4];
    qToBigEndian(quint32(data.size()), length);
    png.append(reinterpret_cast<const char *>(length), 4);
    png.append(type, 4);
    png.append(data);
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()));
    uchar check[4];
    qToBigEndian(quint32(crc), check);
    png.append(reinterpret_cast<const char *>(check), 4);
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The bands for parts (0: from the size and the processors), each between the least and the most
// that a band should hold.
std::vector<Band> bands(const RowReader &rows, int height, int parts)
{
    const qint64 total = qint64(height) * (rows.rowBytes() + 1);
    const qint64 byMost = (total + MostBandBytes - 1) / MostBandBytes;
    if (parts <= 0)
        parts = int(std::min<qint64>(QThread::idealThreadCount(), total / LeastBandBytes));
    parts = int(std::clamp<qint64>(std::max<qint64>(parts, byMost), 1, height));
    std::vector<Band> result(static_cast<size_t>(parts));
    for (int i = 0; i < parts; ++i) {
        result[size_t(i)].firstRow = int(qint64(height) * i / parts);
        result[size_t(i)].endRow = int(qint64(height) * (i + 1) / parts);
    }
    return result;
}

} // namespace

QByteArray encodePng(const QImage &picture, int parts)
{
    if (picture.isNull())
        return {};
    const RowReader rows(picture);
    std::vector<Band> work = bands(rows, picture.height(), parts);

    // The bands after the first go to threads of their own; one that cannot start runs here.
    std::vector<WorkerThread> workers(work.size() - 1);
    for (size_t i = 1; i < work.size(); ++i) {
        const bool last = i + 1 == work.size();
        workers[i - 1].startOrRunHere(
            [&rows, &band = work[i], last] { deflateBand(rows, band, last); });
    }
    deflateBand(rows, work[0], work.size() == 1);
    for (WorkerThread &worker : workers)
        worker.wait();

    QByteArray header(13, Qt::Uninitialized);
    qToBigEndian(quint32(picture.width()), header.data());
    qToBigEndian(quint32(picture.height()), header.data() + 4);
    header[8] = 8; // bits a sample
    header[9] = char(rows.alpha() ? ColourRgba : ColourRgb);
    header[10] = header[11] = header[12] = 0; // deflate, adaptive filtering, not interlaced

    qsizetype size = sizeof Signature + 25 + 12 + 14 + 16 + 12;
    uLong adler = 1;
    for (const Band &band : work) {
        if (!band.ok)
            return {};
        size += band.deflated.size() + 12;
        adler = adler32_combine(adler, band.adler, z_off_t(band.length));
    }
    QByteArray png;
    png.reserve(size);
    png.append(reinterpret_cast<const char *>(Signature), sizeof Signature);
    appendChunk(png, "IHDR", header);
    // The zlib stream: its header (deflate, 32 KiB window, fastest), the bands' data one after
    // the other, each band a chunk, and the check value of all the rows.
    appendChunk(png, "IDAT", QByteArray("\x78\x01", 2));
    for (const Band &band : work)
        appendChunk(png, "IDAT", band.deflated);
    appendChunk(png, "IDAT", bigEndian(quint32(adler)));
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace pictures
