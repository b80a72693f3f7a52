/*
 * Renders a simulated terminal's camera picture and its ring-back tone. cameraPicture fills a
 * kPictureWidth×kPictureHeight RGB32 image with scrolling diagonal bands and paints a moving
 * square on it. It then writes the name and the time with drawText, which looks up each character
 * in the built-in 5×7 glyph table through glyphFor. toneBlock keeps no state: the caller passes
 * the running sample count, so the blocks it returns join without a gap in the cadence or the
 * phase.
 */
#include "VideoPicture.h"

#include <QtEndian>
#include <array>
#include <cmath>

namespace vantrel::pocsim {

namespace {

// One character of the built-in font: seven rows of five cells, where '#' is a lit pixel and any
// other character leaves the image untouched.
struct Glyph {
    char c;
    std::array<const char*, 7> rows;
};

// clang-format off
constexpr Glyph kGlyphs[] = {
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {':', {".....", "..#..", "..#..", ".....", "..#..", "..#..", "....."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
};
// clang-format on

const Glyph& glyphFor(QChar c) {
    // The table holds only upper-case letters, so matching against the upper-cased character lets
    // lower-case text use the same glyphs.
    const QChar upper = c.toUpper();
    for (const Glyph& g : kGlyphs) {
        if (QChar(QLatin1Char(g.c)) == upper) {
            return g;
        }
    }
    // Characters absent from the table fall back to the '?' glyph; the return of the first entry
    // below is reached only if '?' were missing from the table.
    for (const Glyph& g : kGlyphs) {
        if (g.c == '?') {
            return g;
        }
    }
    return kGlyphs[0];
}

} // namespace

// Each lit glyph cell becomes a scale×scale block of pixels, so at scale 2 a character covers
// 10×14 pixels. Pixels outside the image are skipped, so text that runs off any edge is clipped.
void drawText(QImage& image, int x, int y, const QString& text, int scale, QRgb colour) {
    for (const QChar c : text) {
        const Glyph& g = glyphFor(c);
        for (int row = 0; row < 7; ++row) {
            for (int col = 0; col < 5; ++col) {
                if (g.rows[row][col] != '#') {
                    continue;
                }
                for (int dy = 0; dy < scale; ++dy) {
                    for (int dx = 0; dx < scale; ++dx) {
                        const int px = x + col * scale + dx;
                        const int py = y + row * scale + dy;
                        if (px >= 0 && py >= 0 && px < image.width() && py < image.height()) {
                            image.setPixel(px, py, colour);
                        }
                    }
                }
            }
        }
        // The advance is six cells, five for the glyph and one blank column. At scale 2, x moves
        // on by 12 pixels, so a 14-character name drawn from x=4 ends at x=170, inside the
        // 176-pixel width.
        x += 6 * scale;
    }
}

QImage cameraPicture(const QString& name, const QDateTime& time, quint32 frame, bool backCamera) {
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    // Diagonal colour bands that scroll with every frame.
    for (int y = 0; y < kPictureHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kPictureWidth; ++x) {
            // band cycles through 0..5 every 16 pixels along the diagonal x+y, and frame*3 shifts
            // the bands three pixels per frame. For example, x=10, y=20, frame=2 gives (36/16)%6 =
            // 2 and a shade of 120.
            const int band = ((x + y + static_cast<int>(frame * 3)) / 16) % 6;
            const int shade = 60 + band * 30;
            // Both cameras use the same shade: the back camera tints it green and the front camera
            // tints it blue.
            line[x] =
                backCamera ? qRgb(shade / 2, shade, shade / 3) : qRgb(shade / 3, shade / 2, shade);
        }
    }
    // A square that travels round the picture, so motion is obvious.
    const int span = kPictureWidth - 24;
    // pos runs from 0 to 2*span-1 at four pixels per frame, and bx folds it back so the square
    // moves right and then left. With span 152, frame 50 gives pos 200 and bx 104.
    const int pos = static_cast<int>(frame * 4) % (2 * span);
    const int bx = pos < span ? pos : 2 * span - pos;
    // by stays within 40..80 and bx within 0..152, so the 20×20 square always lies inside the
    // 176×144 picture and setPixel needs no bounds check here.
    const int by = 60 + static_cast<int>(20 * std::sin(frame / 5.0));
    for (int y = by; y < by + 20; ++y) {
        for (int x = bx; x < bx + 20; ++x) {
            image.setPixel(x, y, qRgb(250, 200, 40));
        }
    }
    // name.left(14) keeps the caption within the picture width at scale 2. The time starts 20
    // pixels above the bottom, which leaves room for the 14-pixel-high text.
    drawText(image, 4, 4, name.left(14), 2, qRgb(255, 255, 255));
    drawText(image, 4, kPictureHeight - 20, time.toString(QStringLiteral("HH:mm:ss")), 2,
             qRgb(255, 255, 255));
    return image;
}

QByteArray toneBlock(quint64 firstSample, int samples, int rate) {
    // Two bytes per 16-bit sample; every byte is written in the loop, so the buffer needs no
    // zeroing.
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const quint64 n = firstSample + static_cast<quint64>(i);
        // 440 Hz, half a second on and half a second off, like a ring-back.
        const bool on = (n / (static_cast<quint64>(rate) / 2)) % 2 == 0;
        // An amplitude of 8000 keeps the value well inside the qint16 range.
        const double value = on ? 8000.0 * std::sin(2.0 * M_PI * 440.0 * n / rate) : 0.0;
        // Written explicitly as little-endian, so the byte order does not depend on the host.
        qToLittleEndian(static_cast<qint16>(value), pcm.data() + i * 2);
    }
    return pcm;
}

} // namespace vantrel::pocsim
