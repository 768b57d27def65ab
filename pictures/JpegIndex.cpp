// The index of a sequential Huffman-coded JPEG's data and the band JPEGs made from it. The data
// is walked with a Huffman decoder of its own that reads only the codes and the sizes of the
// coefficients, as libjpeg reads them, and refuses whatever libjpeg would only warn about (a
// code no table has, a run past a block's end, a marker inside the data, a restart marker out of
// place): the pixels of such a file are left to libjpeg decoding it from its start.
#include "JpegIndex.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <QtEndian>

namespace pictures {

namespace {

constexpr int MaxComponents = 4;
constexpr int MaxBlocksInMcu = 10; // libjpeg's limit
constexpr int MaxDimension = 65500; // libjpeg's limit
constexpr int BlockSize = 64;

// Codes of up to this many bits are looked up in one step.
constexpr int LookBits = 10;
// An AC table's codes are walked two at a time where both, with the first one's bits, fit in
// this many.
constexpr int PairBits = 11;

enum Marker : uchar {
    Sof0 = 0xC0,
    Sof1 = 0xC1,
    Dht = 0xC4,
    Rst0 = 0xD0,
    Soi = 0xD8,
    Eoi = 0xD9,
    Sos = 0xDA,
    Dqt = 0xDB,
    Dri = 0xDD,
    App0 = 0xE0,
    App14 = 0xEE,
    AppLast = 0xEF,
    Com = 0xFE,
};

struct HuffmanTable
{
    bool defined = false;
    quint8 counts[17] = {}; // how many codes of each length, 1 to 16
    quint8 values[256] = {};
    int valueCount = 0;
    // Decoding: for each LookBits-bit prefix the length and symbol of the code it starts with
    // (length << 8 | symbol), 0 where that code is longer; then the longer codes, canonically.
    quint16 lookup[1 << LookBits] = {};
    // Walking an AC table's codes: for each PairBits-bit prefix the code it starts with and,
    // where it fits, the next one (WalkStep), 0 where the first code is longer.
    quint32 walk[1 << PairBits] = {};
    qint32 maxCode[17] = {};
    qint32 firstIndex[17] = {};
    // Coding a DC difference of each size: its code, 0 bits long where the table has none.
    quint16 codeOf[16] = {};
    quint8 lengthOf[16] = {};
};

// What walk[] holds for each prefix: the bits the first code and its coefficient's bits take (up
// to 26) and how far it goes in the block (0 at the block's end, 16 for a run of 16 zeros, which
// may go past the end, else the coefficient's run and itself); then the same of the next code
// where both fit, the bits counted from the first's start.
namespace WalkStep {
constexpr quint32 BitsMask = 31, AdvanceShift = 5, ZeroRun = 1 << 10, Paired = 1 << 11,
                  PairShift = 12, Known = 1u << 31;
}

quint32 walkStepOf(int bits, int symbol)
{
    const int run = symbol >> 4, size = symbol & 15;
    const quint32 advance = size ? run + 1 : run == 15 ? 16 : 0;
    return quint32(bits + size) | advance << WalkStep::AdvanceShift |
        (size == 0 && run == 15 ? WalkStep::ZeroRun : 0);
}

// Fills walk[] from lookup[], which has every code but those of PairBits bits.
void prepareWalk(HuffmanTable &t)
{
    static_assert(PairBits == LookBits + 1);
    for (quint32 prefix = 0; prefix < 1u << PairBits; ++prefix) {
        const quint16 entry = t.lookup[prefix >> 1];
        int length = entry >> 8, symbol = entry & 0xFF;
        if (entry == 0 && qint32(prefix) <= t.maxCode[PairBits]) {
            length = PairBits;
            symbol = t.values[t.firstIndex[PairBits] + qint32(prefix)];
        }
        if (length == 0) {
            t.walk[prefix] = 0;
            continue;
        }
        quint32 step = walkStepOf(length, symbol) | WalkStep::Known;
        const int first = int(step & WalkStep::BitsMask);
        const int rest = PairBits - first;
        const bool endsBlock = (step >> WalkStep::AdvanceShift & 31) == 0;
        if (!endsBlock && rest > 0) {
            // The next code, where the bits after the first hold all of it.
            const quint16 next = t.lookup[(prefix << first & ((1u << PairBits) - 1)) >> 1];
            if (next != 0 && next >> 8 <= rest)
                step |= WalkStep::Paired |
                    walkStepOf(first + (next >> 8), next & 0xFF) << WalkStep::PairShift;
        }
        t.walk[prefix] = step;
    }
}

// Makes the decoding and coding tables, refusing what libjpeg refuses: codes that do not fit
// their lengths, the all-ones code of a length, DC sizes over 15.
bool prepare(HuffmanTable &t, bool dc)
{
    std::fill(std::begin(t.lookup), std::end(t.lookup), quint16(0));
    std::fill(std::begin(t.lengthOf), std::end(t.lengthOf), quint8(0));
    int code = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        t.firstIndex[length] = k - code;
        for (int i = 0; i < t.counts[length]; ++i, ++k, ++code) {
            const quint8 symbol = t.values[k];
            if ((dc && symbol > 15) || code >= (1 << length) - 1)
                return false;
            if (length <= LookBits) {
                const int shift = LookBits - length;
                std::fill(t.lookup + (code << shift), t.lookup + ((code + 1) << shift),
                    quint16(length << 8 | symbol));
            }
            if (dc && t.lengthOf[symbol] == 0) {
                t.codeOf[symbol] = quint16(code);
                t.lengthOf[symbol] = quint8(length);
            }
        }
        t.maxCode[length] = t.counts[length] ? code - 1 : -1;
        code <<= 1;
    }
    t.defined = true;
    if (!dc)
        prepareWalk(t);
    return true;
}

// The band JPEG's data starts its DC values afresh, so its first MCU codes them whole, in sizes
// the file's own table may never have needed (a table made for the file's data has codes only
// for the sizes it holds). Codes for the missing sizes are added after the longest ones, in the
// room left under the all-ones code: the table's own codes stay as they are, so that the rest of
// the data is copied bit for bit.
void addMissingDcSizes(HuffmanTable &t)
{
    int next = 0; // the first free code of 16 bits
    for (int length = 1; length <= 16; ++length)
        next = (next + t.counts[length]) << (length < 16 ? 1 : 0);
    for (int size = 0; size < 16; ++size) {
        if (t.lengthOf[size] != 0 || next >= 0xFFFF || t.valueCount >= 256)
            continue;
        t.values[t.valueCount++] = quint8(size);
        ++t.counts[16];
        ++next;
    }
    prepare(t, true);
}

struct Component
{
    int id = 0;
    int h = 1;
    int v = 1;
    int quant = 0;
};

// What the markers before the data say.
struct Header
{
    Marker frameMarker = Sof0;
    int width = 0;
    int height = 0;
    int heightAt = 0; // where the frame's height is, in the bytes read
    int componentCount = 0;
    Component components[MaxComponents];
    // The scan, in its own order: which component, and its DC and AC tables.
    int scanCount = 0;
    int scanComponent[MaxComponents] = {};
    int dcTable[MaxComponents] = {};
    int acTable[MaxComponents] = {};
    quint16 quant[4][BlockSize] = {}; // in the order the file gives them
    bool quantDefined[4] = {};
    HuffmanTable dc[4];
    HuffmanTable ac[4];
    int restartInterval = 0;
    bool jfif = false;
    bool adobe = false;
    quint8 adobeTransform = 0;
    qsizetype dataStart = 0;
};

quint16 be16(const uchar *p)
{
    return quint16(p[0] << 8 | p[1]);
}

bool readHuffmanTables(Header &h, const uchar *p, int length)
{
    while (length > 0) {
        if (length < 17)
            return false;
        const int which = p[0];
        const bool ac = which & 0x10;
        const int id = which & ~0x10;
        if (id > 3)
            return false;
        HuffmanTable &t = ac ? h.ac[id] : h.dc[id];
        t = HuffmanTable();
        int count = 0;
        for (int i = 1; i <= 16; ++i) {
            t.counts[i] = p[i];
            count += p[i];
        }
        if (count > 256 || count > length - 17)
            return false;
        std::memcpy(t.values, p + 17, size_t(count));
        t.valueCount = count;
        if (!prepare(t, !ac))
            return false;
        p += 17 + count;
        length -= 17 + count;
    }
    return true;
}

bool readQuantTables(Header &h, const uchar *p, int length)
{
    while (length > 0) {
        const int precision = p[0] >> 4;
        const int id = p[0] & 0x0F;
        const int bytes = precision == 0 ? BlockSize : 2 * BlockSize;
        if (precision > 1 || id > 3 || length < 1 + bytes)
            return false;
        for (int i = 0; i < BlockSize; ++i)
            h.quant[id][i] = precision == 0 ? p[1 + i] : be16(p + 1 + 2 * i);
        h.quantDefined[id] = true;
        p += 1 + bytes;
        length -= 1 + bytes;
    }
    return true;
}

bool readFrame(Header &h, const uchar *p, int length, qsizetype at)
{
    if (h.componentCount != 0 || length < 6)
        return false;
    h.height = be16(p + 1);
    h.heightAt = int(at + 1);
    h.width = be16(p + 3);
    h.componentCount = p[5];
    // 8-bit samples only, as libjpeg decodes them; a height of 0 (given later by a DNL marker)
    // libjpeg refuses.
    if (p[0] != 8 || h.height == 0 || h.width == 0 || h.width > MaxDimension ||
        h.height > MaxDimension || h.componentCount < 1 || h.componentCount > MaxComponents ||
        length != 6 + 3 * h.componentCount)
        return false;
    for (int i = 0; i < h.componentCount; ++i) {
        Component &c = h.components[i];
        c.id = p[6 + 3 * i];
        c.h = p[7 + 3 * i] >> 4;
        c.v = p[7 + 3 * i] & 0x0F;
        c.quant = p[8 + 3 * i];
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.quant > 3)
            return false;
        for (int j = 0; j < i; ++j) {
            if (h.components[j].id == c.id)
                return false;
        }
    }
    return true;
}

bool readScan(Header &h, const uchar *p, int length)
{
    if (h.componentCount == 0 || length < 1)
        return false;
    h.scanCount = p[0];
    // One scan of all components: a scan of some of them means several scans.
    if (h.scanCount != h.componentCount || length != 4 + 2 * h.scanCount)
        return false;
    for (int i = 0; i < h.scanCount; ++i) {
        const int id = p[1 + 2 * i];
        int which = -1;
        for (int c = 0; c < h.componentCount; ++c) {
            if (h.components[c].id == id)
                which = c;
        }
        for (int j = 0; j < i; ++j) {
            if (h.scanComponent[j] == which)
                return false;
        }
        const int dc = p[2 + 2 * i] >> 4;
        const int ac = p[2 + 2 * i] & 0x0F;
        // libjpeg would make up missing tables from the usual ones; such files are left to it.
        if (which < 0 || dc > 3 || ac > 3 || !h.dc[dc].defined || !h.ac[ac].defined)
            return false;
        h.scanComponent[i] = which;
        h.dcTable[i] = dc;
        h.acTable[i] = ac;
    }
    const uchar *spectral = p + 1 + 2 * h.scanCount;
    if (spectral[0] != 0 || spectral[1] != 63 || spectral[2] != 0)
        return false;
    for (int c = 0; c < h.componentCount; ++c) {
        if (!h.quantDefined[h.components[c].quant])
            return false;
    }
    return true;
}

// Reads the markers from the file's start to its scan's data.
std::optional<Header> readHeader(QByteArrayView file)
{
    const auto *data = reinterpret_cast<const uchar *>(file.data());
    const qsizetype size = file.size();
    if (size < 4 || data[0] != 0xFF || data[1] != Soi)
        return std::nullopt;
    Header h;
    qsizetype at = 2;
    for (;;) {
        if (at >= size || data[at] != 0xFF)
            return std::nullopt;
        while (at < size && data[at] == 0xFF)
            ++at;
        if (at + 3 > size)
            return std::nullopt;
        const uchar marker = data[at];
        const int length = be16(data + at + 1) - 2;
        const qsizetype body = at + 3;
        if (length < 0 || body + length > size)
            return std::nullopt;
        const uchar *p = data + body;
        bool read = true;
        if (marker == Sof0 || marker == Sof1) {
            read = readFrame(h, p, length, body);
            h.frameMarker = Marker(marker);
        } else if (marker == Dht) {
            read = readHuffmanTables(h, p, length);
        } else if (marker == Dqt) {
            read = readQuantTables(h, p, length);
        } else if (marker == Dri) {
            read = length == 2;
            if (read)
                h.restartInterval = be16(p);
        } else if (marker == Sos) {
            if (!readScan(h, p, length))
                return std::nullopt;
            h.dataStart = body + length;
            return h;
        } else if (marker == App0) {
            h.jfif = h.jfif || (length >= 14 && std::memcmp(p, "JFIF", 5) == 0);
        } else if (marker == App14) {
            if (length >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
                h.adobe = true;
                h.adobeTransform = p[11];
            }
        } else if (!(marker > App0 && marker <= AppLast) && marker != Com) {
            // Progressive, lossless, hierarchical or arithmetic frames, and what libjpeg would
            // not take before a scan.
            return std::nullopt;
        }
        if (!read)
            return std::nullopt;
        at = body + length;
    }
}

// The scan's layout: the blocks of an MCU, the MCUs of each row, and where bands start.
struct Layout
{
    int blocks = 0;
    int blockComponent[MaxBlocksInMcu] = {}; // for each block of an MCU, its scan component
    bool firstOfComponent[MaxBlocksInMcu] = {}; // the first block of its component in the MCU
};

std::optional<Layout> layoutOf(const Header &h, JpegIndex &index)
{
    int hMax = 1, vMax = 1;
    for (int c = 0; c < h.componentCount; ++c) {
        hMax = std::max(hMax, h.components[c].h);
        vMax = std::max(vMax, h.components[c].v);
    }
    Layout layout;
    index.size = QSize(h.width, h.height);
    index.mcuHeight = 8 * vMax;
    index.mcuRows = (h.height + index.mcuHeight - 1) / index.mcuHeight;
    index.restartInterval = h.restartInterval;
    index.interleaved = h.scanCount > 1;
    if (!index.interleaved) {
        // One block to an MCU, in rows of blocks over the component's own size.
        const Component &c = h.components[h.scanComponent[0]];
        const int width = (h.width * c.h + hMax - 1) / hMax;
        const int height = (h.height * c.v + vMax - 1) / vMax;
        index.mcusPerRow = (width + 7) / 8;
        index.blockRowsPerMcuRow = c.v;
        index.blockRows = (height + 7) / 8;
        layout.blocks = 1;
        layout.firstOfComponent[0] = true;
        return layout;
    }
    index.mcusPerRow = (h.width + 8 * hMax - 1) / (8 * hMax);
    index.blockRowsPerMcuRow = 1;
    index.blockRows = 0;
    for (int i = 0; i < h.scanCount; ++i) {
        const Component &c = h.components[h.scanComponent[i]];
        if (c.v < vMax)
            index.neighbourRows = true;
        for (int b = 0; b < c.h * c.v; ++b) {
            if (layout.blocks == MaxBlocksInMcu)
                return std::nullopt;
            layout.firstOfComponent[layout.blocks] = b == 0;
            layout.blockComponent[layout.blocks++] = i;
        }
    }
    return layout;
}

// Reads the scan's data a bit at a time, through its stuffed bytes. Where the data ends (a
// marker, or the end of the file) it goes on with zero bits, as libjpeg does, and counts them:
// reading one of them means the data ran short.
class BitReader
{
public:
    BitReader(QByteArrayView file, qsizetype at, int bit)
        : m_data(reinterpret_cast<const uchar *>(file.data()))
        , m_size(file.size())
        , m_start(at)
        , m_pos(at)
    {
        fill();
        skip(bit);
    }

    // At least 32 bits to read: a code of up to 16 and up to 15 more.
    void ensure()
    {
        if (m_bits < 32)
            fill();
    }
    quint32 peek(int n) const { return quint32(m_acc >> (64 - n)); }
    void skip(int n)
    {
        m_acc <<= n;
        m_bits -= n;
    }
    quint32 get(int n)
    {
        const quint32 value = peek(n);
        skip(n);
        return value;
    }
    bool ranShort() const { return m_bits < m_made; }

    // The rest of a block, as libjpeg reads it: its AC codes with their bits. False for a code
    // the table does not have, a run past the block's end, and data that ran short.
    bool skipAcCodes(const HuffmanTable &ac);

    // Where the next bit is: the file offset of its byte and the bits of that byte before it.
    std::pair<qsizetype, int> position() const
    {
        const int real = m_bits - m_made;
        qsizetype at = m_pos;
        for (int i = (real + 7) / 8; i > 0; --i)
            at -= at - 2 >= m_start && m_data[at - 1] == 0 && m_data[at - 2] == 0xFF ? 2 : 1;
        return {at, (8 - real % 8) % 8};
    }

    // The marker after the data read: only the bits that fill its last byte may be left, and
    // fill bytes before it. Its code, or -1 where something else follows; 0 at the file's end.
    int nextMarker(qsizetype *after) const
    {
        if (m_bits - m_made >= 8 || ranShort())
            return -1;
        qsizetype at = m_pos;
        if (at < m_size && m_data[at] != 0xFF)
            return -1;
        while (at < m_size && m_data[at] == 0xFF)
            ++at;
        if (at >= m_size)
            return 0;
        *after = at + 1;
        return m_data[at] == 0 ? -1 : m_data[at];
    }

    // Goes past the restart marker of that number, which must come next.
    bool restart(int number)
    {
        qsizetype after = 0;
        if (nextMarker(&after) != Rst0 + number)
            return false;
        m_start = m_pos = after;
        m_acc = 0;
        m_bits = m_made = 0;
        m_atMarker = false;
        fill();
        return true;
    }

private:
    static bool hasFF(quint64 word)
    {
        const quint64 inverted = ~word;
        return ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
    }

    void fill()
    {
        while (m_bits <= 56) {
            if (m_atMarker) {
                m_bits += 8;
                m_made += 8;
                continue;
            }
            if (m_pos + 8 <= m_size) {
                const quint64 word = qFromBigEndian<quint64>(m_data + m_pos);
                if (!hasFF(word)) {
                    const int bytes = (64 - m_bits) >> 3;
                    const int shift = 64 - 8 * bytes;
                    m_acc |= (word >> shift << shift) >> m_bits;
                    m_bits += 8 * bytes;
                    m_pos += bytes;
                    continue;
                }
            }
            if (m_pos >= m_size) {
                m_atMarker = true;
                continue;
            }
            const quint64 byte = m_data[m_pos];
            if (byte == 0xFF) {
                if (m_pos + 1 < m_size && m_data[m_pos + 1] == 0) {
                    m_pos += 2;
                } else {
                    m_atMarker = true;
                    continue;
                }
            } else {
                ++m_pos;
            }
            m_acc |= byte << (56 - m_bits);
            m_bits += 8;
        }
    }

    const uchar *m_data;
    qsizetype m_size;
    qsizetype m_start; // where reading started, after the last restart marker
    qsizetype m_pos; // the next byte to read
    quint64 m_acc = 0; // the bits read, from its top
    int m_bits = 0;
    int m_made = 0; // of m_bits, the zeros made up past the data's end
    bool m_atMarker = false;
};

int decodeSymbol(BitReader &r, const HuffmanTable &t)
{
    const quint16 entry = t.lookup[r.peek(LookBits)];
    if (entry != 0) {
        r.skip(entry >> 8);
        return entry & 0xFF;
    }
    for (int length = LookBits + 1; length <= 16; ++length) {
        const qint32 code = qint32(r.peek(length));
        if (code <= t.maxCode[length]) {
            r.skip(length);
            return t.values[t.firstIndex[length] + code];
        }
    }
    return -1;
}

int extend(quint32 bits, int size)
{
    return bits < 1u << (size - 1) ? int(bits) - (1 << size) + 1 : int(bits);
}

// Reads a block's DC difference.
bool readDifference(BitReader &r, const HuffmanTable &dc, int *difference)
{
    r.ensure();
    const int size = decodeSymbol(r, dc);
    if (size < 0)
        return false;
    *difference = size ? extend(r.get(size), size) : 0;
    return true;
}

bool BitReader::skipAcCodes(const HuffmanTable &ac)
{
    // The bits in locals while the codes are short and the buffer full enough.
    quint64 acc = m_acc;
    int bits = m_bits;
    for (int k = 1; k < BlockSize;) {
        if (bits < 32) {
            m_acc = acc;
            m_bits = bits;
            fill();
            acc = m_acc;
            bits = m_bits;
        }
        const quint32 step = ac.walk[acc >> (64 - PairBits)];
        if (step != 0) {
            const int advance = step >> WalkStep::AdvanceShift & 31;
            k += advance;
            // The first code alone: it ends the block, or no other fits beside it.
            if (advance == 0 || k >= BlockSize || !(step & WalkStep::Paired)) {
                acc <<= step & WalkStep::BitsMask;
                bits -= step & WalkStep::BitsMask;
                if (advance == 0)
                    break;
                if (k > BlockSize && !(step & WalkStep::ZeroRun))
                    return false;
                continue;
            }
            const quint32 pair = step >> WalkStep::PairShift;
            acc <<= pair & WalkStep::BitsMask;
            bits -= pair & WalkStep::BitsMask;
            const int next = pair >> WalkStep::AdvanceShift & 31;
            if (next == 0)
                break;
            k += next;
            if (k > BlockSize && !(pair & WalkStep::ZeroRun))
                return false;
            continue;
        }
        m_acc = acc;
        m_bits = bits;
        const int symbol = decodeSymbol(*this, ac);
        if (symbol < 0)
            return false;
        const int run = symbol >> 4, size = symbol & 15;
        if (size != 0) {
            k += run + 1;
            if (k > BlockSize)
                return false;
            skip(size);
        }
        acc = m_acc;
        bits = m_bits;
        if (size == 0 && run != 15)
            break;
        if (size == 0)
            k += 16;
    }
    m_acc = acc;
    m_bits = bits;
    return !ranShort();
}

// Where a scan's restart marker comes before MCU mcu, its number; else -1.
int restartBefore(qint64 mcu, int interval)
{
    if (interval == 0 || mcu == 0 || mcu % interval != 0)
        return -1;
    return int((mcu / interval - 1) & 7);
}

JpegDataPosition positionOf(const BitReader &r, const quint16 *predictors)
{
    const auto [offset, bit] = r.position();
    JpegDataPosition p;
    p.offset = quint32(offset);
    p.bit = quint8(bit);
    for (int c = 0; c < MaxComponents; ++c)
        p.predictors[c] = qint16(predictors[c]);
    return p;
}

void putMarker(QByteArray &out, uchar marker, int length)
{
    out.append(char(0xFF));
    out.append(char(marker));
    out.append(char((length + 2) >> 8));
    out.append(char((length + 2) & 0xFF));
}

void put16(QByteArray &out, int value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

void putHuffmanTable(QByteArray &out, int which, const HuffmanTable &t)
{
    putMarker(out, Dht, 17 + t.valueCount);
    out.append(char(which));
    for (int i = 1; i <= 16; ++i)
        out.append(char(t.counts[i]));
    out.append(reinterpret_cast<const char *>(t.values), t.valueCount);
}

// The band JPEG's markers up to its data: the colour markers libjpeg heeds, the tables the scan
// uses (the DC ones with codes for every size), the frame and the scan's header, without
// restart markers.
QByteArray bandHeader(Header h, int *heightAt)
{
    QByteArray out;
    out.append(char(0xFF));
    out.append(char(Soi));
    if (h.jfif) {
        putMarker(out, App0, 14);
        out.append("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
    }
    if (h.adobe) {
        putMarker(out, App14, 12);
        out.append("Adobe\0\144\0\0\0\0", 11);
        out.append(char(h.adobeTransform));
    }
    bool quantPut[4] = {};
    for (int c = 0; c < h.componentCount; ++c) {
        const int id = h.components[c].quant;
        if (quantPut[id])
            continue;
        quantPut[id] = true;
        const bool wide = *std::max_element(h.quant[id], h.quant[id] + BlockSize) > 255;
        putMarker(out, Dqt, 1 + BlockSize * (wide ? 2 : 1));
        out.append(char((wide ? 0x10 : 0) | id));
        for (int i = 0; i < BlockSize; ++i) {
            if (wide)
                put16(out, h.quant[id][i]);
            else
                out.append(char(h.quant[id][i]));
        }
    }
    bool dcPut[4] = {}, acPut[4] = {};
    for (int i = 0; i < h.scanCount; ++i) {
        if (!dcPut[h.dcTable[i]]) {
            dcPut[h.dcTable[i]] = true;
            addMissingDcSizes(h.dc[h.dcTable[i]]);
            putHuffmanTable(out, h.dcTable[i], h.dc[h.dcTable[i]]);
        }
        if (!acPut[h.acTable[i]]) {
            acPut[h.acTable[i]] = true;
            putHuffmanTable(out, 0x10 | h.acTable[i], h.ac[h.acTable[i]]);
        }
    }
    putMarker(out, h.frameMarker, 6 + 3 * h.componentCount);
    out.append(char(8));
    *heightAt = int(out.size());
    put16(out, h.height);
    put16(out, h.width);
    out.append(char(h.componentCount));
    for (int c = 0; c < h.componentCount; ++c) {
        out.append(char(h.components[c].id));
        out.append(char(h.components[c].h << 4 | h.components[c].v));
        out.append(char(h.components[c].quant));
    }
    putMarker(out, Sos, 4 + 2 * h.scanCount);
    out.append(char(h.scanCount));
    for (int i = 0; i < h.scanCount; ++i) {
        out.append(char(h.components[h.scanComponent[i]].id));
        out.append(char(h.dcTable[i] << 4 | h.acTable[i]));
    }
    out.append("\0\77\0", 3);
    return out;
}

// Writes coded bits with their stuffed bytes after what out holds, into room made ahead.
class BitWriter
{
public:
    BitWriter(QByteArray &out, qsizetype room)
        : m_out(out)
        , m_size(out.size())
    {
        m_out.resize(m_size + std::max<qsizetype>(room, 64));
    }
    // n bits of value, n up to 32.
    void put(quint32 value, int n)
    {
        if (n == 0)
            return;
        if (m_out.size() - m_size < 16)
            m_out.resize(m_out.size() * 2);
        char *at = m_out.data() + m_size;
        m_acc = m_acc << n | (value & (0xFFFFFFFFu >> (32 - n)));
        m_pending += n;
        // Four bytes at once where none of them needs stuffing.
        if (m_pending >= 32) {
            const quint32 word = quint32(m_acc >> (m_pending - 32));
            const quint32 inverted = ~word;
            if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
                qToBigEndian(word, at);
                at += 4;
                m_pending -= 32;
            }
        }
        while (m_pending >= 8) {
            m_pending -= 8;
            const char byte = char(m_acc >> m_pending);
            *at++ = byte;
            if (byte == char(0xFF))
                *at++ = 0;
        }
        m_size = at - m_out.data();
    }
    // The last byte filled with ones, as encoders pad it; out then ends with the data.
    void finish()
    {
        put(0x7F, (8 - m_pending) % 8);
        m_out.resize(m_size);
    }

private:
    QByteArray &m_out;
    qsizetype m_size;
    quint64 m_acc = 0;
    int m_pending = 0;
};

// The bits from one position to a later one, copied.
bool copyBits(QByteArrayView file, std::pair<qsizetype, int> from, std::pair<qsizetype, int> to,
    BitWriter &out)
{
    if (to.first < from.first || to.first > file.size())
        return false;
    // Every 0xFF in the data is one byte of it followed by a stuffed zero.
    const auto *data = reinterpret_cast<const uchar *>(file.data());
    qint64 bytes = to.first - from.first;
    for (const uchar *p = data + from.first, *end = data + to.first;
         (p = static_cast<const uchar *>(std::memchr(p, 0xFF, size_t(end - p)))) != nullptr; p += 2)
        --bytes;
    qint64 bits = 8 * bytes - from.second + to.second;
    if (bits < 0)
        return false;
    BitReader r(file, from.first, from.second);
    while (bits > 0) {
        const int n = int(std::min<qint64>(bits, 32));
        r.ensure();
        out.put(r.get(n), n);
        bits -= n;
    }
    return !r.ranShort();
}

// Codes a DC difference with the table, as libjpeg reads it back modulo 2^16: false for one
// whose size the table has no code for.
bool putDifference(BitWriter &out, const HuffmanTable &t, int difference)
{
    difference = qint16(quint16(difference));
    if (difference == -32768)
        return false;
    const int magnitude = std::abs(difference);
    int size = 0;
    while (magnitude >> size)
        ++size;
    if (t.lengthOf[size] == 0)
        return false;
    out.put(t.codeOf[size], t.lengthOf[size]);
    if (size > 0)
        out.put(quint32(difference < 0 ? difference - 1 : difference), size);
    return true;
}

} // namespace

QRect JpegIndex::rowsOf(int first, int last) const
{
    const int top = first * bandMcuRows * mcuHeight;
    const int bottom = std::min(size.height(), (last + 1) * bandMcuRows * mcuHeight);
    return QRect(0, top, size.width(), bottom - top);
}

int JpegIndex::startRow(int band) const
{
    const int row = band * bandMcuRows;
    return neighbourRows ? std::max(0, row - 1) : row;
}

qint64 JpegIndex::mcusBefore(int row) const
{
    if (interleaved)
        return qint64(row) * mcusPerRow;
    return qint64(std::min(row * blockRowsPerMcuRow, blockRows)) * mcusPerRow;
}

qint64 JpegIndex::bytes() const
{
    return qint64(sizeof *this) + header.capacity() +
        qint64(bands.capacity() * sizeof(JpegDataPosition));
}

std::optional<JpegIndex> indexJpeg(QByteArrayView file, int bandMcuRows)
{
    if (bandMcuRows < 1 || file.size() > qsizetype(UINT32_MAX))
        return std::nullopt;
    const std::optional<Header> header = readHeader(file);
    if (!header)
        return std::nullopt;
    JpegIndex index;
    index.bandMcuRows = bandMcuRows;
    const std::optional<Layout> layout = layoutOf(*header, index);
    if (!layout)
        return std::nullopt;
    index.header = bandHeader(*header, &index.heightAt);
    index.header.squeeze();

    const int bands = (index.mcuRows + bandMcuRows - 1) / bandMcuRows;
    BitReader r(file, header->dataStart, 0);
    quint16 predictors[MaxComponents] = {};
    for (int row = 0; row < index.mcuRows; ++row) {
        const qint64 first = index.mcusBefore(row);
        const qint64 last = index.mcusBefore(row + 1);
        for (qint64 mcu = first; mcu < last; ++mcu) {
            if (const int number = restartBefore(mcu, index.restartInterval); number >= 0) {
                if (!r.restart(number))
                    return std::nullopt;
                std::fill(std::begin(predictors), std::end(predictors), quint16(0));
            }
            // The bands are recorded as the data reaches them, never by the size declared.
            while (mcu == first && index.bandCount() < bands &&
                index.startRow(index.bandCount()) == row)
                index.bands.push_back(positionOf(r, predictors));
            for (int b = 0; b < layout->blocks; ++b) {
                const int c = layout->blockComponent[b];
                int difference = 0;
                if (!readDifference(r, header->dc[header->dcTable[c]], &difference) ||
                    !r.skipAcCodes(header->ac[header->acTable[c]]))
                    return std::nullopt;
                predictors[c] = quint16(predictors[c] + difference);
            }
        }
    }
    index.end = positionOf(r, predictors);
    // The scan ends at a marker, or with the file: any but another scan.
    qsizetype after = 0;
    const int marker = r.nextMarker(&after);
    if (marker < 0 || marker == Sos)
        return std::nullopt;
    index.bands.shrink_to_fit();
    return index;
}

std::optional<JpegBandStream> bandStream(
    QByteArrayView file, const JpegIndex &index, int first, int last)
{
    if (first < 0 || last < first || last >= index.bandCount())
        return std::nullopt;
    const std::optional<Header> header = readHeader(index.header);
    if (!header)
        return std::nullopt;
    JpegIndex layoutIndex;
    const std::optional<Layout> layout = layoutOf(*header, layoutIndex);
    if (!layout || layoutIndex.mcuRows != index.mcuRows || layoutIndex.size != index.size ||
        layoutIndex.mcusPerRow != index.mcusPerRow || header->heightAt != index.heightAt)
        return std::nullopt;

    const int startRow = index.startRow(first);
    const int endRow =
        std::min(index.mcuRows, (last + 1) * index.bandMcuRows + (index.neighbourRows ? 1 : 0));
    JpegBandStream stream;
    stream.top = startRow * index.mcuHeight;
    stream.height = std::min(index.size.height(), endRow * index.mcuHeight) - stream.top;
    const JpegDataPosition &start = index.bands[size_t(first)];
    if (start.offset >= file.size() || start.bit > 7)
        return std::nullopt;
    // About the bands' share of the file's data, and the MCU rows beside them.
    const quint32 until =
        last + 1 < index.bandCount() ? index.bands[size_t(last + 1)].offset : index.end.offset;
    const qint64 data = std::clamp<qint64>(qint64(until) - start.offset, 0, file.size());
    stream.bytes = index.header;
    stream.bytes[index.heightAt] = char(stream.height >> 8);
    stream.bytes[index.heightAt + 1] = char(stream.height & 0xFF);
    BitWriter out(stream.bytes, qsizetype(data + data / 4 + 1024));

    // The DC values the file's decoder had (its predictors), and those of the band's decoder,
    // which starts from zero and has no restarts: the two differ only at the first MCU and
    // after each restart marker, where the differences are coded afresh.
    quint16 filePredictors[MaxComponents];
    quint16 bandPredictors[MaxComponents] = {};
    for (int c = 0; c < MaxComponents; ++c)
        filePredictors[c] = quint16(start.predictors[c]);
    BitReader r(file, start.offset, start.bit);
    std::pair<qsizetype, int> copiedTo = r.position();
    bool afresh = true;
    const qint64 firstMcu = index.mcusBefore(startRow);
    qint64 endMcu = index.mcusBefore(endRow);
    for (qint64 mcu = firstMcu; mcu < endMcu; ++mcu) {
        if (const int number = restartBefore(mcu, index.restartInterval);
            number >= 0 && mcu != firstMcu) {
            if (!copyBits(file, copiedTo, r.position(), out) || !r.restart(number))
                return std::nullopt;
            copiedTo = r.position();
            std::fill(std::begin(filePredictors), std::end(filePredictors), quint16(0));
            afresh = true;
        }
        for (int b = 0; b < layout->blocks; ++b) {
            const int c = layout->blockComponent[b];
            const HuffmanTable &dc = header->dc[header->dcTable[c]];
            const bool coded = afresh && layout->firstOfComponent[b];
            // The DC code of a component's first block is written anew, the rest copied.
            if (coded && !copyBits(file, copiedTo, r.position(), out))
                return std::nullopt;
            int difference = 0;
            if (!readDifference(r, dc, &difference) || r.ranShort())
                return std::nullopt;
            filePredictors[c] = quint16(filePredictors[c] + difference);
            if (coded) {
                if (!putDifference(out, dc, filePredictors[c] - bandPredictors[c]))
                    return std::nullopt;
                copiedTo = r.position();
            }
            if (!r.skipAcCodes(header->ac[header->acTable[c]]))
                return std::nullopt;
            bandPredictors[c] = filePredictors[c];
        }
        afresh = false;
        // Without restart markers nothing more is coded afresh: the reading goes on from the
        // last band start the index has before the end, or from the end of the data, and the
        // bits up to there are copied as they are.
        if (mcu == firstMcu && index.restartInterval == 0) {
            const JpegDataPosition *to = endRow == index.mcuRows ? &index.end : nullptr;
            int toRow = endRow;
            for (int e = std::min(last + 1, index.bandCount() - 1); !to && e > first; --e) {
                if (index.startRow(e) > startRow) {
                    to = &index.bands[size_t(e)];
                    toRow = index.startRow(e);
                }
            }
            if (to && toRow > startRow) {
                if (to->bit > 7)
                    return std::nullopt;
                r = BitReader(file, to->offset, to->bit);
                mcu = index.mcusBefore(toRow) - 1;
                for (int c = 0; c < MaxComponents; ++c)
                    filePredictors[c] = bandPredictors[c] = quint16(to->predictors[c]);
            }
        }
    }
    if (!copyBits(file, copiedTo, r.position(), out))
        return std::nullopt;
    out.finish();
    stream.bytes.append(char(0xFF));
    stream.bytes.append(char(Eoi));
    return stream;
}

bool decodeJpegBands(
    QByteArrayView file, const JpegIndex &index, const QRect &area, const JpegRowSink &sink)
{
    if (area.isEmpty())
        return true;
    if (!QRect(QPoint(0, 0), index.size).contains(area))
        return false;
    const std::optional<JpegBandStream> stream =
        bandStream(file, index, index.bandOf(area.top()), index.bandOf(area.bottom()));
    if (!stream)
        return false;
    const int top = stream->top;
    return decodeJpeg(stream->bytes, area.translated(0, -top),
        [&sink, top](int y, const uchar *rgb) { return sink(y + top, rgb); });
}

} // namespace pictures
