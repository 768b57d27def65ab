// Photo-like test pictures: noise over a gradient, so that a JPEG or PNG of one compresses and
// decodes like a photo, where a plain picture would go far faster. Header only, for the
// benchmarks that link nothing of the tests.
#pragma once

#include <QImage>
#include <QRandomGenerator>
#include <QSize>

namespace fixtures {

struct PhotoNoise
{
    quint32 seed = 1;
    int amplitude = 64; // of the noise on red and green, a power of two
    bool blueNoise = false; // blue a noisy 128 instead of a flat one
};

inline QImage photo(QSize size, PhotoNoise noise = {})
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(noise.seed);
    const int mask = noise.amplitude - 1;
    const int half = noise.amplitude / 2;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const quint32 bits = random.generate();
            const int base = (x * 255 / size.width() + y * 255 / size.height()) / 2;
            line[x] = qRgb(qBound(0, base + int(bits & mask) - half, 255),
                qBound(0, 255 - base + int(bits >> 8 & mask) - half, 255),
                noise.blueNoise ? qBound(0, 128 + int(bits >> 16 & 0x7F) - 64, 255) : 128);
        }
    }
    return image;
}

} // namespace fixtures
