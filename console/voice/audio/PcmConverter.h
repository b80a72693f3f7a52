// Sample-rate, channel and sample-format conversion between the voice path's
// 8 kHz mono 16-bit PCM and whatever a sound device asks for (libswresample).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct SwrContext;

namespace vantrel {

enum class SampleKind { UInt8, Int16, Int32, Float };

struct PcmLayout {
    int rate = 8000;
    int channels = 1;
    SampleKind kind = SampleKind::Int16;

    int bytesPerFrame() const;
    bool operator==(const PcmLayout&) const = default;
};

class PcmConverter {
public:
    PcmConverter() = default;
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // False when the layouts are out of range or libswresample refuses them.
    bool configure(const PcmLayout& from, const PcmLayout& to);
    // Appends the converted form of whole input frames to out (a partial
    // trailing frame is ignored). Resampling keeps a few samples of history.
    void convert(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

private:
    SwrContext* swr_ = nullptr;
    PcmLayout from_;
    PcmLayout to_;
};

} // namespace vantrel
