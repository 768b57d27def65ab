// Lossless conversion between file-name bytes and QString.
#include "NativePath.h"

#include <QStringDecoder>

namespace files {

namespace {

constexpr char16_t EscapeBase = 0xDC00;

// Whether the code unit at i stands for an escaped byte: U+DC80..U+DCFF on its own. The same
// code unit after a high surrogate is the second half of a character beyond U+FFFF (such as
// U+1F4F7, D83D DCF7), never an escape.
bool isEscapeAt(const QString &s, qsizetype i)
{
    const char16_t c = s.at(i).unicode();
    if (c < EscapeBase + 0x80 || c > EscapeBase + 0xFF)
        return false;
    return i == 0 || !QChar::isHighSurrogate(s.at(i - 1).unicode());
}

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at the start of s, or 0 when it is not one.
qsizetype sequenceLength(const unsigned char *s, qsizetype left)
{
    const unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    qsizetype n;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F; // no encoded surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (left < n || s[1] < lo || s[1] > hi)
        return 0;
    for (qsizetype i = 2; i < n; ++i) {
        if (!isContinuation(s[i]))
            return 0;
    }
    return n;
}

} // namespace

QString pathFromNative(QByteArrayView bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    // A byte-order mark at the start of a run is a character of the name: QString::fromUtf8()
    // would drop it, and the name would then stand for another file.
    QStringDecoder utf8(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString result;
    result.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        qsizetype run = i;
        qsizetype n;
        while (run < size && (n = sequenceLength(s + run, size - run)) > 0)
            run += n;
        result += utf8.decode(bytes.sliced(i, run - i));
        if (run < size) {
            result += QChar(char16_t(EscapeBase + s[run]));
            ++run;
        }
        i = run;
    }
    return result;
}

QByteArray pathToNative(const QString &path)
{
    QByteArray result;
    result.reserve(path.size());
    qsizetype i = 0;
    while (i < path.size()) {
        qsizetype run = i;
        while (run < path.size() && !isEscapeAt(path, run))
            ++run;
        result += path.mid(i, run - i).toUtf8();
        if (run < path.size()) {
            result += char(path.at(run).unicode() - EscapeBase);
            ++run;
        }
        i = run;
    }
    return result;
}

QString displayPath(const QString &path)
{
    QString shown = path;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // A control character drawn as it is would break a title bar or a list entry onto a
        // second line, or not show at all.
        const char16_t c = path.at(i).unicode();
        if (isEscapeAt(path, i) || c < 0x20 || c == 0x7F)
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

} // namespace files
