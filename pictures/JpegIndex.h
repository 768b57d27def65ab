// An index of a sequential Huffman-coded JPEG's data: where each band of MCU rows starts, so that
// a band far from the top decodes on its own, from a small JPEG made of the file's tables and of
// that band's data, instead of from the file's start.
#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QRect>
#include <QSize>
#include <QtGlobal>

#include "JpegFile.h"

namespace pictures {

// Where the data of an MCU row starts: the first bit of its first MCU, and what the decoder
// carries over from the MCUs before it. Where restart markers are used, the position within the
// restart interval follows from the MCU's number (JpegIndex::mcusBefore) and is not kept.
struct JpegDataPosition
{
    quint32 offset = 0; // in the file, of the byte that holds the first bit
    qint16 predictors[4] = {}; // each scan component's DC value so far, as the decoder keeps it
    quint8 bit = 0; // how many bits of that byte come before it, from its top
};

struct JpegIndex
{
    QSize size;
    int bandMcuRows = 1;
    int mcuHeight = 8; // pixel rows in an MCU row: 8 times the largest vertical sampling factor
    int mcuRows = 0; // in the picture
    int restartInterval = 0; // in MCUs, 0 without restart markers
    // Some colour is sampled on every other row: libjpeg's smooth upsampling takes each row's
    // colour from the rows beside it too, so a band decodes with one MCU row more above and below.
    bool neighbourRows = false;
    // The band JPEG's markers from its start to its data: the file's tables, the frame whose
    // height is written at heightAt, and the scan's header.
    QByteArray header;
    int heightAt = 0;
    // For each band, where its decode starts: at its first MCU row, or the row above it where
    // neighbourRows. Then where the data of the last MCU ends.
    std::vector<JpegDataPosition> bands;
    JpegDataPosition end;
    // The scan's MCUs: in an interleaved scan mcusPerRow to each MCU row; a scan of one component
    // has one block to an MCU and blockRowsPerMcuRow rows of them to an MCU row (blockRows in all).
    int mcusPerRow = 0;
    int blockRowsPerMcuRow = 1;
    int blockRows = 0;
    bool interleaved = true;

    int bandCount() const { return int(bands.size()); }
    // The band that holds picture row y.
    int bandOf(int y) const { return y / (mcuHeight * bandMcuRows); }
    // The picture rows of bands first to last.
    QRect rowsOf(int first, int last) const;
    // The MCU row where band's decode starts.
    int startRow(int band) const;
    // The MCUs of the scan before MCU row `row`.
    qint64 mcusBefore(int row) const;
    // The memory the index takes.
    qint64 bytes() const;
};

// Indexes a JPEG whose one scan codes all of its components, sequential with Huffman tables
// (SOF0 or SOF1, 8 bits), restart markers or not: reads its markers and walks its data without
// the pixel work, recording where each band of bandMcuRows MCU rows starts. Nothing for any other
// JPEG (progressive, arithmetic coding, components in scans of their own), and for data that is
// damaged or cut short anywhere: such files are decoded from their start. Bounded by the file's
// size whatever it declares.
std::optional<JpegIndex> indexJpeg(QByteArrayView file, int bandMcuRows);

// A JPEG of its own for bands first to last of the file the index was made of.
struct JpegBandStream
{
    QByteArray bytes; // a baseline JPEG, its data starting afresh
    int top = 0; // the picture row of its first row
    int height = 0; // its rows: the bands' and, where neighbourRows, the MCU rows beside them
};

// Makes the JPEG of bands first to last (first <= last): the file's tables and its frame with
// the height of those bands' rows and of their neighbour rows, and their data coded afresh from
// its first MCU, DC values made whole there and where restart markers were, without them. libjpeg
// decodes it to the same pixels as the same rows of the whole file. Nothing when the index does
// not fit the file or its data.
std::optional<JpegBandStream> bandStream(
    QByteArrayView file, const JpegIndex &index, int first, int last);

// Decodes the part area of the picture through the bands that hold it, giving its rows to sink
// from the top as decodeJpeg does. False when it fails (then the file is decoded from its start).
bool decodeJpegBands(
    QByteArrayView file, const JpegIndex &index, const QRect &area, const JpegRowSink &sink);

} // namespace pictures
