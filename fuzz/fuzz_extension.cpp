// The extension rule on any caption: the first byte chooses whether the rest is a file name's
// bytes (as a caption from a file name) or raw UTF-16, lone surrogates and all.
#include <cstddef>
#include <cstdint>

#include <QList>

#include "Check.h"
#include "files/NativePath.h"
#include "viewer/Module1.h"

namespace {

// Where each character starts, a surrogate pair counting as one character.
QList<qsizetype> characterStarts(const QString &s)
{
    QList<qsizetype> starts;
    for (qsizetype i = 0; i < s.size(); ++i) {
        starts.append(i);
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
    }
    return starts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    QString caption;
    if (data[0] & 1) {
        for (size_t i = 1; i + 1 < size; i += 2)
            caption.append(QChar(char16_t(data[i] | data[i + 1] << 8)));
    } else {
        caption = files::pathFromNative(
            QByteArrayView(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
    }

    const std::optional<QString> path = Module1::BitmapPath(caption);
    const QList<qsizetype> starts = characterStarts(caption);
    FUZZ_CHECK(path.has_value() == (starts.size() >= 3));
    if (!path)
        return 0;
    const qsizetype last = starts.at(starts.size() - 3);
    const QString extension = caption.sliced(last);
    if (extension == u"BMP" || extension == u"bmp" || extension == u"Bmp")
        FUZZ_CHECK(*path == caption);
    else
        FUZZ_CHECK(*path == caption.left(last) + QStringLiteral("bmp"));
    // Saving again under the new caption writes the same file.
    FUZZ_CHECK(Module1::BitmapPath(*path) == path);
    FUZZ_CHECK(files::pathToNative(*path).toLower().endsWith("bmp"));
    return 0;
}
