// Offline commands: converting between speech files and .evr recordings.
#pragma once

#include <QStringList>
#include <QTextStream>

namespace vantrel::cli {

// IN (any audio file) -> OUT.evr of half-rate frame slots.
int encodeCommand(const QString& in, const QString& out, QTextStream& err);
// IN.evr -> OUT.wav (8 kHz mono 16-bit).
int decodeCommand(const QString& in, const QString& out, QTextStream& err);

} // namespace vantrel::cli
