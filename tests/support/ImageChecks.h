// Telling a picture from a blank one: the colours seen on a grid of samples.
#pragma once

#include <QImage>
#include <QSet>

namespace vantrel::test {

// The number of distinct colours at every step-th pixel of every step-th row.
inline int distinctColours(const QImage& image, int step) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += step) {
        for (int x = 0; x < image.width(); x += step) {
            colours.insert(image.pixel(x, y));
        }
    }
    return static_cast<int>(colours.size());
}

} // namespace vantrel::test
