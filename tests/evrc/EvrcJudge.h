// FFmpeg's EVRC decoder (libavcodec) as the independent judge of what our
// encoder sends: the tests and benchmarks never decode with our own code.
#pragma once

#include <array>
#include <cstdint>
#include <span>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vantrel::evrc::test {

class FfmpegEvrcJudge {
public:
    FfmpegEvrcJudge(); // throws std::runtime_error when libavcodec has no EVRC decoder
    ~FfmpegEvrcJudge();
    FfmpegEvrcJudge(const FfmpegEvrcJudge&) = delete;
    FfmpegEvrcJudge& operator=(const FfmpegEvrcJudge&) = delete;

    // One packet in any form the decoder takes (rate byte + payload, bare
    // payload, whole slot); 160 samples out on the 16-bit scale, unclipped.
    std::array<float, 160> decode(std::span<const std::uint8_t> packet);

    // Frames this decoder reported as erased (a frame it could not read).
    int erasures() const { return erasures_; }

private:
    AVCodecContext* ctx_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int erasures_ = 0;
};

} // namespace vantrel::evrc::test
