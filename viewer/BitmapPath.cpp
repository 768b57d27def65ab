// The extension rule, apart from the windows so that it builds and is checked on its own.
#include "Module1.h"

namespace Module1 {

std::optional<QString> BitmapPath(const QString &caption)
{
    // Characters, not code units: one beyond U+FFFF is a pair of them, never split.
    qsizetype start = caption.size();
    for (int n = 0; n < 3; ++n) {
        if (start == 0)
            return std::nullopt;
        --start;
        if (start > 0 && caption.at(start).isLowSurrogate() &&
            caption.at(start - 1).isHighSurrogate())
            --start;
    }
    const QStringView last = QStringView(caption).sliced(start);
    if (last == u"BMP" || last == u"bmp" || last == u"Bmp")
        return caption;
    return caption.left(start) + QStringLiteral("bmp");
}

} // namespace Module1
