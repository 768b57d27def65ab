// Pictures and files for the tests, made in a temporary folder.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace fixtures {

// A picture whose every pixel differs from its neighbours, so that a shifted, scaled or cropped
// copy never matches it.
QImage pattern(QSize size);

// Writes pattern(size) to path in the given format ("bmp", "gif", "jpeg", "ico", "png").
// Returns path.
QString writePicture(const QString &path, QSize size, const char *format);

// Writes bytes to path. Returns path.
QString writeFile(const QString &path, const QByteArray &bytes);

// A JPEG whose header declares width x height but that holds no image data: enough for the
// loader to see the declared size.
QByteArray jpegHeaderOnly(int width, int height);

} // namespace fixtures
