// File names kept without loss: any bytes to a QString and back give the same bytes, valid UTF-8
// decodes as UTF-8 does, and text without lone surrogates comes back from its bytes unchanged.
#include <cstddef>
#include <cstdint>

#include <QStringDecoder>

#include "Check.h"
#include "files/NativePath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString name = files::pathFromNative(bytes);
    FUZZ_CHECK(files::pathToNative(name) == bytes);

    QStringDecoder utf8(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded = utf8(bytes);
    if (!utf8.hasError())
        FUZZ_CHECK(name == decoded);

    const QString shown = files::displayPath(name);
    FUZZ_CHECK(shown.size() == name.size());
    FUZZ_CHECK(files::pathFromNative(files::pathToNative(shown)) == shown);

    // Well-formed text (undecodable input shown as U+FFFD) round-trips through its bytes.
    const QString text = QString::fromUtf8(bytes);
    FUZZ_CHECK(files::pathFromNative(files::pathToNative(text)) == text);
    return 0;
}
