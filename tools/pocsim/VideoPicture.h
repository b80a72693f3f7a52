// The "camera" of a simulated terminal: a moving test picture with the
// terminal's name and the time, and the tone it speaks on voice calls.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

namespace vantrel::pocsim {

inline constexpr int kPictureWidth = 176;
inline constexpr int kPictureHeight = 144;

// frame: a running count that moves the picture; backCamera changes its colours.
QImage cameraPicture(const QString& name, const QDateTime& time, quint32 frame, bool backCamera);

// One block of 16-bit mono PCM (little-endian) at `rate`; `firstSample` keeps
// the tone continuous from block to block.
QByteArray toneBlock(quint64 firstSample, int samples, int rate = 8000);

// Draws upper-case ASCII text with a built-in 5x7 font (no font system needed
// in the simulator); characters it has no glyph for come out as '?'.
void drawText(QImage& image, int x, int y, const QString& text, int scale, QRgb colour);

} // namespace vantrel::pocsim
