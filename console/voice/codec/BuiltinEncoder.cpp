/*
 * Adapts the voice/evrc encoder to SpeechEncoder. encode always reports success, since the wrapped
 * encode returns nothing.
 */
#include "voice/codec/BuiltinEncoder.h"

#include "voice/evrc/EvrcEncoder.h"

namespace vantrel {
namespace {

class BuiltinEncoder final : public SpeechEncoder {
public:
    void reset() override { encoder_.reset(); }
    bool encode(const std::int16_t* pcm160, std::uint8_t* payload10) override {
        encoder_.encode(pcm160, payload10);
        return true;
    }

private:
    evrc::EvrcEncoder encoder_;
};

} // namespace

std::unique_ptr<SpeechEncoder> makeBuiltinEncoder() {
    return std::make_unique<BuiltinEncoder>();
}

} // namespace vantrel
