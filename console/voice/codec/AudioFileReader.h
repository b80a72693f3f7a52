// Reads any audio file FFmpeg understands (WAV in any rate or sample format,
// among others) as 8 kHz mono 16-bit PCM, the form the codec takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// Appends the file's samples to pcm. On failure returns false and says why.
// Files longer than maxSeconds are refused rather than read into memory.
bool readAudioAs8kMono(const std::string& path, std::vector<std::int16_t>& pcm, std::string& error,
                       double maxSeconds = 3600.0);

} // namespace vantrel
