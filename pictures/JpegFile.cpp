// JPEG decoding through libjpeg's own API: whole, straight into the picture that is shown, or
// checked in one pass that decodes only the part in view, and parts decoded again from the bytes
// the check kept or from the file's start.
#include "JpegFile.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QScopeGuard>
#include <QtNumeric>

#include <jpeglib.h>
#include <jerror.h>

#include <QImage>

#include "RoundUp.h"
#include "files/NativeFile.h"

namespace pictures {

namespace {

// A real progressive JPEG has about ten scans, finely split ones a few dozen. Each scan is another
// pass over every block it covers, so a small file of thousands of scans keeps the decoder busy
// for minutes; libjpeg-turbo advises such a limit for files from anywhere.
constexpr int MaxScans = 100;

// What decoding costs, in nanoseconds, from the figures of bench/bench_pictures: the output of
// each pixel (inverse DCT, upsampling, colour conversion, and CMYK's conversion on top), each
// byte of entropy-coded data, which a progressive file's refinement scans make slower and
// arithmetic coding slower still, and each block of each scan, which every scan passes over
// whatever its data. The data is the file up to the end of the image, where the decoder stops:
// whatever a file holds beyond it (the video of a phone's motion photo) costs nothing and is never
// read. A file whose cost would exceed the decoding budget is refused before decoding, or as soon
// as the decoder comes to the scan, or reads the data, that takes it past.
constexpr double PixelNs = 4.5;
constexpr double CmykPixelNs = 5;
constexpr double SequentialByteNs = 6;
constexpr double ProgressiveByteNs = 30;
constexpr double ArithmeticByteNs = 200;
constexpr double ScanBlockNs = 50;

// A block's 64 coefficients of two bytes each, in the buffer of a file of several scans.
constexpr qint64 BlockBytes = 128;

// libjpeg's strip buffers: about 34 bytes a pixel column for colour, somewhat more for CMYK.
constexpr qint64 StripBytesPerColumn = 64;
constexpr qint64 FixedBytes = 1024 * 1024;

// Kept bytes are reserved for the file's size up to this; a file larger than that mostly holds
// something after its image (a motion photo's video), and a larger image grows its bytes as read.
constexpr qint64 MostReserved = 128 * 1024 * 1024;

struct Errors
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool dataEnded; // the file ended before its end-of-image marker
    bool tooMuchWork;
    bool outOfMemory; // for the bytes kept, or the sink's refusal
};

struct Source
{
    jpeg_source_mgr pub;
    int fd;
    off_t offset;
    qint64 bytesRead;
    QByteArray *kept; // every byte read is appended to it, when there is one
    JOCTET buffer[64 * 1024];
};

struct Progress
{
    jpeg_progress_mgr pub;
    bool budgeted; // the file's data counts against the decoding budget as it is read
    int scan; // the last scan counted
    double outputNs;
    double byteNs; // for each byte of data, once the header has told how it is coded
    qint64 dataBytes; // the data to come, as far as it is known before decoding
    double scansNs; // of the scans counted
    bool scanned[MAX_COMPONENTS];
};

// Plain C data only: libjpeg's errors jump out of its code past everything between.
struct Decoder
{
    jpeg_decompress_struct info;
    Errors errors;
    Source source;
    Progress progress;
    // A progressive file's coefficients all had all their bits, once its scans were read; kept
    // apart because libjpeg frees its own record of them when the decode finishes.
    bool everyBit;
};

Errors &errorsOf(j_common_ptr info)
{
    return *reinterpret_cast<Errors *>(info->err);
}

void fail(j_common_ptr info)
{
    std::longjmp(errorsOf(info).jump, 1);
}

void stayQuiet(j_common_ptr) { }

// The decoder warns when a scan's data runs short, as in a file cut off inside it: such a picture
// is damaged. It also hears of the file's end, which the source makes up as libjpeg's own sources
// do. Other warnings about corrupt data leave a picture that shows its damage, as Qt's did.
void noteMessage(j_common_ptr info, int level)
{
    Errors &errors = errorsOf(info);
    if (level >= 0)
        return;
    ++errors.pub.num_warnings;
    if (errors.pub.msg_code == JWRN_JPEG_EOF)
        errors.dataEnded = true;
    else if (errors.pub.msg_code == JWRN_HIT_MARKER)
        fail(info);
}

// The estimated cost of decoding so far: the output, the data read and the scans counted.
double costNs(j_decompress_ptr info)
{
    const auto *progress = reinterpret_cast<const Progress *>(info->progress);
    const auto *source = reinterpret_cast<const Source *>(info->src);
    const qint64 data = std::max(progress->dataBytes, source->bytesRead);
    return progress->outputNs + progress->byteNs * double(data) + progress->scansNs;
}

void stopBeyondBudget(j_decompress_ptr info)
{
    if (costNs(info) > PictureDecodingBudgetNs) {
        errorsOf(reinterpret_cast<j_common_ptr>(info)).tooMuchWork = true;
        fail(reinterpret_cast<j_common_ptr>(info));
    }
}

void startSource(j_decompress_ptr) { }

// Appends what was read to the bytes kept. Failing to get the memory for them is reported after
// the exception is over, not by jumping out of its handler.
void keep(j_decompress_ptr info, const JOCTET *data, qint64 size)
{
    auto *source = reinterpret_cast<Source *>(info->src);
    if (!source->kept)
        return;
    bool kept = true;
    try {
        source->kept->append(reinterpret_cast<const char *>(data), qsizetype(size));
    } catch (const std::bad_alloc &) {
        kept = false;
    }
    if (!kept) {
        errorsOf(reinterpret_cast<j_common_ptr>(info)).outOfMemory = true;
        fail(reinterpret_cast<j_common_ptr>(info));
    }
}

// Reads with pread, from an offset of its own, so that what else has read the file does not
// matter.
boolean fillSource(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<Source *>(info->src);
    qint64 got = files::readAt(source->fd, source->buffer, sizeof source->buffer, source->offset);
    if (got > 0) {
        source->offset += got;
        source->bytesRead += got;
        keep(info, source->buffer, got);
        stopBeyondBudget(info);
    } else {
        if (source->offset == 0)
            ERREXIT(info, JERR_INPUT_EMPTY);
        // As libjpeg's own sources do: report the end, and make up an end-of-image marker.
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = size_t(got);
    return TRUE;
}

void skipSource(j_decompress_ptr info, long count)
{
    auto *source = reinterpret_cast<Source *>(info->src);
    if (count <= 0)
        return;
    if (size_t(count) <= source->pub.bytes_in_buffer) {
        source->pub.next_input_byte += count;
        source->pub.bytes_in_buffer -= size_t(count);
        return;
    }
    // Beyond the buffer (a large marker segment the decoder has no use for): not read, unless
    // the bytes are kept, and in any case not counted as data.
    qint64 beyond = qint64(size_t(count) - source->pub.bytes_in_buffer);
    source->pub.bytes_in_buffer = 0;
    while (source->kept && beyond > 0) {
        const qint64 got = files::readAt(source->fd, source->buffer,
            std::min<qint64>(beyond, sizeof source->buffer), source->offset);
        if (got <= 0)
            break;
        keep(info, source->buffer, got);
        source->offset += got;
        beyond -= got;
    }
    source->offset += off_t(beyond);
}

void endSource(j_decompress_ptr) { }

// Counts each scan as the decoder comes to it, and stops a file of too many scans or whose scans
// would take its decoding past the budget.
void countScan(j_common_ptr common)
{
    auto *info = reinterpret_cast<j_decompress_ptr>(common);
    auto *progress = reinterpret_cast<Progress *>(info->progress);
    if (info->input_scan_number == progress->scan)
        return;
    progress->scan = info->input_scan_number;
    for (int i = 0; i < info->comps_in_scan; ++i) {
        const jpeg_component_info *component = info->cur_comp_info[i];
        progress->scansNs +=
            ScanBlockNs * double(component->width_in_blocks) * component->height_in_blocks;
        progress->scanned[component->component_index] = true;
    }
    if (progress->scan > MaxScans) {
        errorsOf(common).tooMuchWork = true;
        fail(common);
    }
    if (progress->budgeted)
        stopBeyondBudget(info);
}

// A decoder of the file fd, appending what it reads to kept when that is given; or, with fd -1,
// of bytes in memory, which checkJpeg has passed.
void setUp(Decoder &d, int fd, QByteArray *kept)
{
    d.info.err = jpeg_std_error(&d.errors.pub);
    d.errors.pub.error_exit = fail;
    d.errors.pub.emit_message = noteMessage;
    d.errors.pub.output_message = stayQuiet;
    d.source.fd = fd;
    d.source.kept = kept;
    d.source.pub.init_source = startSource;
    d.source.pub.fill_input_buffer = fillSource;
    d.source.pub.skip_input_data = skipSource;
    d.source.pub.resync_to_restart = jpeg_resync_to_restart;
    d.source.pub.term_source = endSource;
    d.progress.pub.progress_monitor = countScan;
    d.progress.budgeted = fd >= 0;
}

// libjpeg's errors jump back into readHeader() and decode(), which hold no object with a
// destructor.
bool readHeader(Decoder &d, QByteArrayView memory = {})
{
    if (setjmp(d.errors.jump))
        return false;
    jpeg_create_decompress(&d.info);
    if (d.source.fd >= 0) {
        d.info.src = &d.source.pub;
    } else {
        jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char *>(memory.data()),
            static_cast<unsigned long>(memory.size()));
    }
    d.info.progress = &d.progress.pub;
    return jpeg_read_header(&d.info, TRUE) == JPEG_HEADER_OK;
}

// libjpeg gives CMYK as stored; Adobe's programs, which write nearly every CMYK JPEG, store it
// inverted.
void cmykToRgb(const JSAMPLE *in, JDIMENSION width, bool inverted, uchar *out)
{
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
        int c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[0] = uchar((c * k + 127) / 255);
        out[1] = uchar((m * k + 127) / 255);
        out[2] = uchar((y * k + 127) / 255);
    }
}

bool isCmyk(const jpeg_decompress_struct &info)
{
    return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// Where decode() puts the rows of the part it decodes: straight into a whole picture, or to a
// sink.
struct Output
{
    QRect area; // within the picture; empty for none
    uchar *bits; // the whole picture's, or null
    qsizetype bytesPerLine;
    const JpegRowSink *sink;
    bool toTheEnd; // the rest of the data is checked, to the end of the image
};

// Decodes into 24-bit rows of red, green and blue: a quarter less memory than 32-bit pixels, and
// drawn as fast. A whole picture takes libjpeg's rows as they are; a part, and CMYK, come through
// a strip of their own.
//
// For a part, libjpeg decodes only the columns of the sampling units it covers, which is most of
// the saving, and skips the rows above it without their pixel work. Smooth upsampling treats the
// first and last columns it decodes as the picture's edges, so one more unit is decoded on each
// side: the part's own columns then come out exactly as in the whole picture.
//
// When the rest is to be checked, the rows below the part are skipped too, but not the last:
// skipping to the very end would mark the image ended without decoding what data is left, and
// reading that row makes libjpeg decode all of it. The end of image then follows.
bool decode(Decoder &d, const Output &out)
{
    if (setjmp(d.errors.jump))
        return false;
    countScan(reinterpret_cast<j_common_ptr>(&d.info)); // the first, read with the header
    const bool cmyk = isCmyk(d.info);
    const int components = cmyk ? 4 : 3;
    d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGB;
    // Where a progressive file's scans leave some coefficients out, libjpeg would smooth its
    // blocks with their neighbours', and a part decodes without the neighbours beside it: its
    // pixels would differ from the same part of the whole picture.
    d.info.do_block_smoothing = FALSE;
    if (!jpeg_start_decompress(&d.info) || d.info.output_components != components ||
        d.info.output_width != d.info.image_width || d.info.output_height != d.info.image_height)
        return false;
    // A progressive file has read all its scans by now.
    d.everyBit = true;
    for (int c = 0; d.info.progressive_mode && c < d.info.num_components; ++c) {
        for (int k = 0; k < DCTSIZE2; ++k)
            d.everyBit = d.everyBit && d.info.coef_bits[c][k] == 0;
    }
    const auto common = reinterpret_cast<j_common_ptr>(&d.info);
    constexpr JDIMENSION Strip = 16;
    JSAMPARRAY strip = nullptr;
    JSAMPROW rows[Strip];
    if (!out.area.isEmpty()) {
        const int unit = DCTSIZE * d.info.max_h_samp_factor;
        JDIMENSION left = JDIMENSION(std::max(0, out.area.left() - unit));
        JDIMENSION width =
            JDIMENSION(std::min<qint64>(d.info.output_width, qint64(out.area.right()) + 1 + unit)) -
            left;
        jpeg_crop_scanline(&d.info, &left, &width);
        const JDIMENSION skipped = out.area.left() - left; // columns decoded left of the part
        const bool direct = out.bits && !cmyk && width == d.info.image_width;
        if (!direct) {
            strip = (*d.info.mem->alloc_sarray)(
                common, JPOOL_IMAGE, d.info.output_width * JDIMENSION(components), Strip);
        }
        JSAMPARRAY line = cmyk && !out.bits
            ? (*d.info.mem->alloc_sarray)(common, JPOOL_IMAGE, JDIMENSION(out.area.width()) * 3, 1)
            : nullptr;
        jpeg_skip_scanlines(&d.info, JDIMENSION(out.area.top()));
        const JDIMENSION end = JDIMENSION(out.area.bottom()) + 1;
        while (d.info.output_scanline < end) {
            const JDIMENSION first = d.info.output_scanline;
            const JDIMENSION count = std::min(Strip, end - first);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = direct ? out.bits + qsizetype(first + i) * out.bytesPerLine : strip[i];
            const JDIMENSION read = jpeg_read_scanlines(&d.info, rows, count);
            if (read == 0)
                return false;
            for (JDIMENSION i = 0; i < read && !direct; ++i) {
                const int y = int(first + i);
                const uchar *row = strip[i] + skipped * JDIMENSION(components);
                if (cmyk) {
                    uchar *rgb = out.bits ? out.bits + qsizetype(y) * out.bytesPerLine : line[0];
                    cmykToRgb(row, JDIMENSION(out.area.width()), d.info.saw_Adobe_marker, rgb);
                    row = rgb;
                }
                if (out.sink && !(*out.sink)(y, row)) {
                    d.errors.outOfMemory = true;
                    return false;
                }
            }
        }
    }
    if (!out.toTheEnd)
        return true;
    if (d.info.output_scanline < d.info.output_height) {
        jpeg_skip_scanlines(&d.info, d.info.output_height - 1 - d.info.output_scanline);
        if (!strip) {
            strip = (*d.info.mem->alloc_sarray)(
                common, JPOOL_IMAGE, d.info.output_width * JDIMENSION(components), 1);
        }
        if (jpeg_read_scanlines(&d.info, strip, 1) == 0)
            return false;
    }
    return jpeg_finish_decompress(&d.info);
}

bool multipleScans(const jpeg_decompress_struct &info)
{
    return info.progressive_mode || info.comps_in_scan < info.num_components;
}

// What is alive at the peak: the picture, libjpeg's strips and, for a file of several scans, its
// buffer of every component's blocks, padded to whole sampling units as libjpeg allocates them.
qint64 decodingBytes(const jpeg_decompress_struct &info)
{
    qint64 bytes = roundUp(qint64(info.image_width) * 3, 4) * info.image_height;
    // More components than three (CMYK) take their strips' part more.
    bytes += qint64(info.image_width) * StripBytesPerColumn * std::max(3, info.num_components) / 3 +
        FixedBytes;
    if (isCmyk(info))
        bytes += qint64(info.image_width) * 4 * 16; // the strip it is decoded through
    if (multipleScans(info)) {
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info &component = info.comp_info[c];
            bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                roundUp(component.height_in_blocks, component.v_samp_factor) * BlockBytes;
        }
    }
    return bytes;
}

// The costs that the header tells: of the output, and of each byte of data.
void setCosts(Progress &progress, const jpeg_decompress_struct &info)
{
    const double pixelNs = isCmyk(info) ? PixelNs + CmykPixelNs : PixelNs;
    progress.outputNs = pixelNs * double(info.image_width) * info.image_height;
    progress.byteNs = info.arith_code ? ArithmeticByteNs
        : info.progressive_mode       ? ProgressiveByteNs
                                      : SequentialByteNs;
}

// Whether a file that ended before its end-of-image marker still held its whole picture. Running
// short inside a scan has already stopped it; what is left is a file cut between two scans, which
// leaves some coefficients without all their bits, or some component without its scan.
bool wholePicture(const Decoder &d)
{
    if (!d.errors.dataEnded)
        return true;
    // The arithmetic decoder does not report running short.
    if (d.info.arith_code)
        return false;
    if (d.info.progressive_mode)
        return d.everyBit;
    for (int c = 0; c < d.info.num_components; ++c) {
        if (!d.progress.scanned[c])
            return false;
    }
    return true;
}

// The bytes from offset to the end of the image (or of the file, where the decoder makes up the
// end), found through the markers without decoding anything; -1 when they are more than limit,
// after reading no more than that.
qint64 dataUpToEnd(int fd, off_t offset, qint64 limit)
{
    unsigned char buffer[sizeof Source::buffer];
    qint64 counted = 0;
    bool marker = false; // the last byte read was 0xFF
    for (;;) {
        qint64 got = files::readAt(fd, buffer, sizeof buffer, offset);
        if (got <= 0)
            return counted;
        ssize_t at = 0;
        while (at < got) {
            if (!marker) {
                const auto *next = static_cast<const unsigned char *>(
                    std::memchr(buffer + at, 0xFF, size_t(got - at)));
                const ssize_t to = next ? next - buffer + 1 : got;
                counted += to - at;
                at = to;
                marker = next != nullptr;
                if (counted > limit)
                    return -1;
                continue;
            }
            const unsigned char code = buffer[at++];
            ++counted;
            if (code == 0xFF) // fill before a marker
                continue;
            marker = false;
            if (code == JPEG_EOI)
                return counted;
            // Stuffed data, restart markers and those of no length go on in the data.
            constexpr unsigned char Stuffed = 0x00, Temporary = 0x01, Start = 0xD8;
            if (code == Stuffed || code == Temporary || code == Start ||
                (code >= JPEG_RST0 && code < JPEG_RST0 + 8))
                continue;
            // A segment: its length, which counts itself, in the next two bytes.
            unsigned char length[2];
            const off_t segment = offset + at;
            if (at + 2 <= got)
                std::memcpy(length, buffer + at, 2);
            else if (files::readAllAt(fd, reinterpret_cast<char *>(length), 2, segment) != 2)
                return counted;
            const qint64 size = length[0] << 8 | length[1];
            counted += size;
            if (counted > limit)
                return -1;
            // On in the buffer when the segment ends in it, else from the segment's end.
            if (at + size < got) {
                at += ssize_t(size);
                continue;
            }
            offset = segment + size;
            at = got = 0;
        }
        offset += got;
    }
}

// The refusals that the header and the file's size decide, before any data is decoded: what
// would exceed the memory budget decoded whole, or the decoding budget with the data to come.
// end is set to where the image ends in the file, as far as that is known.
LoadError refusal(Decoder &d, int fd, qint64 *end)
{
    if (!readHeader(d))
        return d.errors.tooMuchWork ? LoadError::TooLarge : LoadError::Damaged;
    setCosts(d.progress, d.info);
    if (decodingBytes(d.info) > PictureMemoryBudget || costNs(&d.info) > PictureDecodingBudgetNs)
        return LoadError::TooLarge;
    // The rest of the file is the data to come, unless it holds more than the budget allows: the
    // image may then end well before the file does, and is looked for.
    const qint64 affordable =
        qint64((PictureDecodingBudgetNs - costNs(&d.info)) / d.progress.byteNs);
    const off_t dataStart = d.source.offset - off_t(d.source.pub.bytes_in_buffer);
    struct stat file
    {
    };
    if (::fstat(fd, &file) != 0)
        return LoadError::Damaged;
    d.progress.dataBytes = d.source.bytesRead - d.source.offset + file.st_size;
    *end = file.st_size;
    if (file.st_size - dataStart > affordable) {
        const qint64 rest = dataUpToEnd(fd, dataStart, affordable);
        if (rest < 0)
            return LoadError::TooLarge;
        d.progress.dataBytes = d.source.bytesRead - d.source.offset + dataStart + rest;
        *end = dataStart + rest;
    }
    if (costNs(&d.info) > PictureDecodingBudgetNs)
        return LoadError::TooLarge;
    return LoadError::None;
}

LoadError failure(const Decoder &d)
{
    if (d.errors.tooMuchWork)
        return LoadError::TooLarge;
    return d.errors.outOfMemory ? LoadError::OutOfMemory : LoadError::Damaged;
}

} // namespace

JpegCheck checkJpeg(int fd, const std::function<QRect(QSize)> &wanted, const JpegRowSink &sink)
{
    return checkJpeg(
        fd,
        [&wanted](const JpegHeader &header) { return wanted ? wanted(header.size) : QRect(); },
        sink);
}

JpegCheck checkJpeg(int fd, const std::function<QRect(const JpegHeader &header)> &wanted,
    const JpegRowSink &sink)
{
    JpegCheck result;
    const auto d = std::make_unique<Decoder>();
    setUp(*d, fd, &result.bytes);
    const auto destroy = qScopeGuard([&d] { jpeg_destroy_decompress(&d->info); });
    const auto failed = [&result](LoadError error) {
        result.error = error;
        result.bytes = QByteArray();
        return result;
    };
    qint64 end = 0;
    if (const LoadError error = refusal(*d, fd, &end); error != LoadError::None)
        return failed(error);
    result.size = QSize(int(d->info.image_width), int(d->info.image_height));
    const qint64 pictureBytes = roundUp(qint64(d->info.image_width) * 3, 4) * d->info.image_height;
    result.workingBytes = decodingBytes(d->info) - pictureBytes;
    try {
        result.bytes.reserve(qsizetype(std::min(end, MostReserved)));
    } catch (const std::bad_alloc &) {
        return failed(LoadError::OutOfMemory);
    }
    // No picture is made here: libjpeg may have all of the budget.
    d->info.mem->max_memory_to_use = long(PictureMemoryBudget);
    QRect area;
    if (wanted) {
        const JpegHeader header {
            result.size, multipleScans(d->info), result.workingBytes + std::max<qint64>(end, 0)};
        area = wanted(header) & QRect(QPoint(0, 0), result.size);
    }
    const Output out {area, nullptr, 0, sink ? &sink : nullptr, true};
    if (!decode(*d, out) || !wholePicture(*d))
        return failed(failure(*d));
    // The bytes end with the image's end: what the source read beyond it is no part of it.
    if (!d->errors.dataEnded)
        result.bytes.chop(qsizetype(d->source.pub.bytes_in_buffer));
    if (result.bytes.capacity() - result.bytes.size() > 1024 * 1024)
        result.bytes.squeeze();
    return result;
}

bool decodeJpeg(QByteArrayView bytes, const QRect &area, const JpegRowSink &sink)
{
    if (area.isEmpty())
        return true;
    const auto d = std::make_unique<Decoder>();
    setUp(*d, -1, nullptr);
    const auto destroy = qScopeGuard([&d] {
        jpeg_abort_decompress(&d->info);
        jpeg_destroy_decompress(&d->info);
    });
    if (!readHeader(*d, bytes))
        return false;
    const QRect picture(0, 0, int(d->info.image_width), int(d->info.image_height));
    if (!picture.contains(area))
        return false;
    d->info.mem->max_memory_to_use = long(PictureMemoryBudget);
    const Output out {area, nullptr, 0, sink ? &sink : nullptr, false};
    // Bytes cut short fail as the check would have failed them, as far as the data read tells.
    return decode(*d, out) && wholePicture(*d);
}

JpegStart decodeJpegStart(int fd, const std::function<QRect(QSize)> &wanted, const JpegRowSink &sink)
{
    JpegStart result;
    const auto d = std::make_unique<Decoder>();
    setUp(*d, fd, &result.bytes);
    const auto destroy = qScopeGuard([&d] { jpeg_destroy_decompress(&d->info); });
    if (!readHeader(*d))
        return result;
    result.size = QSize(int(d->info.image_width), int(d->info.image_height));
    result.severalScans = multipleScans(d->info);
    // What the check refuses is not decoded either, and the data read counts against the budget
    // as it does there.
    if (result.severalScans || decodingBytes(d->info) > PictureMemoryBudget)
        return result;
    setCosts(d->progress, d->info);
    d->info.mem->max_memory_to_use = long(PictureMemoryBudget);
    const QRect area = wanted ? wanted(result.size) & QRect(QPoint(0, 0), result.size) : QRect();
    if (area.isEmpty())
        return result;
    const Output out {area, nullptr, 0, sink ? &sink : nullptr, false};
    result.decoded = decode(*d, out) && wholePicture(*d);
    return result;
}

LoadedPicture loadJpeg(int fd)
{
    LoadedPicture result;
    const auto d = std::make_unique<Decoder>();
    setUp(*d, fd, nullptr);
    const auto destroy = qScopeGuard([&d] { jpeg_destroy_decompress(&d->info); });
    qint64 end = 0;
    if (const LoadError error = refusal(*d, fd, &end); error != LoadError::None) {
        result.error = error;
        return result;
    }
    QImage picture(int(d->info.image_width), int(d->info.image_height), QImage::Format_RGB888);
    if (picture.isNull()) {
        result.error = LoadError::TooLarge;
        return result;
    }
    // Beyond the estimate, libjpeg refuses rather than going past the budget.
    d->info.mem->max_memory_to_use = long(PictureMemoryBudget - picture.sizeInBytes());
    const Output out {QRect(0, 0, int(d->info.image_width), int(d->info.image_height)),
        picture.bits(), picture.bytesPerLine(), nullptr, true};
    if (!decode(*d, out) || !wholePicture(*d)) {
        result.error = failure(*d);
        return result;
    }
    result.image = std::move(picture);
    return result;
}

} // namespace pictures
